// The TypeScript binding generator: a module that gives a page typed access
// to the bound services and the declared events, written over the type model
// of wexa/types.hpp. See wexa/typescript.hpp for the public entry points
// (GenerateTypeScript, WriteTypeScript) and tsgen.cpp for how C++ types map
// onto TypeScript.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/types.hpp"

namespace wexa::tsgen {

class Sources;

// One callable method as the generator sees it.
struct Method {
  std::string name;                 // the C++ member function's name, e.g. ClearCache
  std::vector<const Type*> params;  // after the call context; a channel parameter's element type
  std::vector<bool> channels;       // per parameter: it is a channel
  bool variadic = false;            // the last parameter collects the remaining arguments (its type is a list)
  const Type* result = nullptr;     // null: no result
  bool hasCtx = false;              // the first declared parameter is the call context
  Location where;                   // where the method is published (its service's description)
};

// One bound service.
struct Service {
  std::string name;       // the bound name, e.g. World
  std::string className;  // the C++ class, e.g. World
  std::string nameSpace;  // its namespace, e.g. terravo
  Location where;         // the service's description
  std::vector<Method> methods;
};

// One declared event.
struct Event {
  std::string name;  // as sent to pages, e.g. user:created
  const Type* type = nullptr;
  Location where;  // the declaration
};

// A bound service's input from its description.
Service serviceFrom(std::string boundName, const wexa::Service& description);

// The module's text (no trailing line feed). sources may be null: then there
// is no documentation, parameters are named arg0, arg1, ... and enumerations
// come only from WEXA_ENUM descriptions.
std::string Generate(const std::vector<Service>& services, const std::vector<Event>& events, Sources* sources);

// The JSON-encodability check that binding makes for parameter and result types.
Result<void> validate(const Type& t, std::unordered_set<const Type*>& seen);

// ---- naming and text helpers

bool isReserved(std::string_view word);
// Not empty; ASCII letters, "$", "_", and (not first) ASCII digits.
bool isPlainIdentifier(std::string_view s);
std::string safeName(std::string_view s);
std::string typeName(std::string_view declared);
std::string camel(std::string_view method);
std::string eventKey(std::string_view name);
std::string quote(std::string_view s);
std::string arrayOf(std::string_view elem);
std::string writeDoc(std::string_view indent, std::string_view text);
// The TypeScript form of a special type, or null when the type is not special.
const char* special(const Type& t);

// The state of one run: names given to named types and their declarations.
class Generator {
 public:
  explicit Generator(Sources* sources) : sources_(sources) {}

  // The TypeScript type of t, declaring the named types it reaches.
  std::string ts(const Type& t);
  // The TypeScript name of the named type t.
  std::string nameFor(const Type& t);
  // Declarations by TypeScript name.
  const std::map<std::string, std::string>& declarations() const { return decls_; }

  std::string serviceText(const std::vector<Service>& services);
  std::string eventText(const std::vector<Event>& events);
  bool usedChannel() const { return usedChannel_; }

 private:
  std::string alias(const Type& t, std::string_view primitive);
  std::string structural(const Type& t);
  std::string declareStruct(const Type& t);
  std::string object(const Type& t, std::string_view indent);
  std::string inlineObject(const Type& t);
  std::string fieldType(const VisibleField& f);
  std::vector<std::string> enumValues(const Type& t);
  std::string typeDoc(const Type& t);
  std::string fieldDoc(const VisibleField& f);

  Sources* sources_;
  std::map<const Type*, std::string> names_;
  std::map<std::string, const Type*> used_;
  std::map<std::string, std::string> decls_;
  std::set<const Type*> declaring_;
  bool usedChannel_ = false;
};

}  // namespace wexa::tsgen
