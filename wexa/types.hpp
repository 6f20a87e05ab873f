// The type model: one run-time description of every C++ type that crosses the
// bridge, built from the code once per type and shared by the JSON codec
// (wexa/codec.hpp), the checks made when a service is bound (validateType)
// and the TypeScript generator.
//
// How C++ types map onto kinds (typeOf<T> decides; cv and reference
// qualifiers are ignored):
//
//   bool                                      Bool
//   integer types (char and the like too)     Int / Uint with their width in bits
//   float, double                             Float (32, 64 bits)
//   std::string                               String
//   std::vector<std::uint8_t>, std::array<std::uint8_t, N>
//   (std::byte likewise)                      Bytes: standard Base64 text
//   std::chrono::duration<R, P>               Duration: integer nanoseconds
//   std::chrono::time_point<system_clock, D>  Time: RFC 3339 text, UTC
//   wexa::JSON (nlohmann::json)               RawJSON: any JSON value, as is
//   std::array<T, N>                          Array of T
//   std::vector<T>                            List of T; an empty list is []
//   std::map / std::unordered_map<K, V>       Map; K a string, an integer, an
//                                             enumeration or a float; {} when empty
//   std::optional<T>, std::unique_ptr<T>,
//   std::shared_ptr<T>                        Pointer to T: the value, or null
//   a struct described with WEXA_RECORD       Record (named)
//   an enum described with WEXA_ENUM          Int / Uint, named, with constants
//   an enum not described                     Int / Uint, named, no constants
//   a class with toJSON / fromJSON            its own JSON form (jsonForm), any kind
//   a class with toText / fromText            its own text form (textForm): a JSON
//                                             string; also a map key
//   wexa::Channel<T>                          Channel of T: only a method parameter
//   std::complex<T>                           Complex       } refused by
//   functions, std::function, function ptrs   Function      } validateType:
//   T*, member pointers                       RawPointer    } "cannot be
//   anything else (std::string_view, long     Unsupported   }  encoded as JSON"
//   double, classes not described, ...)
//
// Further rules: a byte array decodes only from exactly N bytes; an
// enumeration takes any value of its underlying type; map members are written
// in the byte order of their names (integer keys as decimal text); decoding
// replaces a std::shared_ptr<const T> instead of changing the shared value; a
// named type's name and namespace are split from the compiler's spelling of
// it ("terravo::Params"), its location is the line of its description.
//
// Descriptions are written with the macros of wexa/codec.hpp: WEXA_RECORD for
// a struct's fields and their JSON names, WEXA_ENUM for an enumeration's
// constants, WEXA_SERVICE for the methods a service publishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/json.hpp"

namespace wexa {

// The context of one call, defined with the call machinery. A method whose
// first parameter is a const CallContext& receives it; it is not an argument.
class CallContext;

// A one-way typed stream to the calling page, defined with the channel
// machinery; every Channel<T> derives from ChannelParam, through which the
// call machinery attaches it. A parameter of type Channel<T> (by value or by
// reference) is a channel parameter; anywhere else a channel is refused.
template <typename T>
class Channel;
class ChannelParam;

enum class Kind : std::uint8_t {
  Bool,
  Int,
  Uint,
  Float,
  String,
  Bytes,
  Duration,
  Time,
  RawJSON,
  Array,
  List,
  Map,
  Pointer,
  Record,
  Channel,
  Complex,
  Function,
  RawPointer,
  Unsupported,
};

// Where a description was written.
struct Location {
  std::string_view file;
  int line = 0;
};

struct Type;
// Types refer to one another through these accessors, so that recursive
// types describe themselves without recursion at construction.
using TypeRef = const Type& (*)();

class Encoder;
class Decoder;

// The codec's operations on a value of one type, reached through untyped
// pointers to it. encode appends the value's JSON; decode reads a parsed JSON
// value into it; both report failures through their Encoder or Decoder and
// return false. isEmpty decides "omitempty", isZero "omitzero". For Pointer
// types, peek returns the pointee or null and make returns the pointee,
// creating it first when there is none.
struct TypeOps {
  bool (*encode)(const void* value, Encoder& e) = nullptr;
  bool (*decode)(const JSON& json, void* value, Decoder& d) = nullptr;
  bool (*isEmpty)(const void* value) = nullptr;
  bool (*isZero)(const void* value) = nullptr;
  const void* (*peek)(const void* value) = nullptr;
  void* (*make)(void* value) = nullptr;
};

// A field of a described record, in declaration order.
struct Field {
  std::string name;  // the member's name in C++
  std::string tag;   // the JSON tag as written: "name,option,...", "-" or ""
  TypeRef type = nullptr;
  // From the tag: the JSON name ("" when the tag gives none, so the member's
  // name is used) and the options.
  std::string jsonName;
  bool skip = false;       // the tag is exactly "-": never encoded or decoded
  bool omitEmpty = false;  // "omitempty": left out when empty (false, 0, "", empty list or map, null pointer)
  bool omitZero = false;   // "omitzero": left out when zero (as empty, and records whose fields are all zero)
  bool quoted = false;     // "string": a scalar written as a JSON string holding its JSON
  bool embed = false;      // "embed": a record's fields are flattened into the enclosing one
  // The member inside a record object.
  void* (*get)(void* record) = nullptr;
  const void* (*cget)(const void* record) = nullptr;
};

// An enumeration constant: its name and its value as JSON (an integer).
struct Constant {
  std::string name;
  JSON value;
};

struct Type {
  Kind kind = Kind::Unsupported;
  unsigned bits = 0;  // Int, Uint, Float: width in bits
  // Named types (records, enumerations): the declared name, the enclosing
  // namespace ("a::b", empty for the global one) and, when described, where
  // the description was written. Empty for every other type.
  std::string name;
  std::string nameSpace;
  Location where;
  // The type as C++ spells it, for messages: "std::vector<terravo::Chunk>".
  std::string spelling;
  TypeRef elem = nullptr;  // Array, List, Map (the value), Pointer, Channel; Bytes: the byte type
  TypeRef key = nullptr;   // Map
  std::size_t length = 0;  // Array and fixed Bytes: the element count
  bool fixed = false;      // Bytes: std::array rather than std::vector
  std::vector<Field> fields;        // Record
  std::vector<Constant> constants;  // enumerations, in the order described
  std::string note;                 // Unsupported: what to do instead, when known
  // Types with a form of their own (see codec.hpp): the value writes and
  // reads its JSON itself (toJSON, fromJSON), or its text, carried as a JSON
  // string and usable as a map key (toText, fromText). Such types count as
  // encodable whatever their kind; a record with its own form is not flattened.
  bool jsonForm = false;
  bool textForm = false;
  TypeOps ops;

  const Type& element() const { return elem(); }
  const Type& keyType() const { return key(); }
  bool isScalar() const noexcept;  // Bool, Int, Uint, Float or String
};

// The description of T, made on first use and kept for the life of the
// process. Defined in wexa/codec.hpp.
template <typename T>
const Type& typeOf();

// A JSON-visible field of a record, after embedded records are flattened and
// name conflicts resolved.
struct VisibleField {
  std::string name;  // the JSON name
  const Type* type = nullptr;
  const Field* field = nullptr;  // the declared field
  const Type* owner = nullptr;   // the record that declares it
  int depth = 0;                 // embedding depth, 0 for the record's own fields
  bool tagged = false;           // the JSON name came from the tag
  bool optional = false;         // reached through an embedded pointer, or omitempty / omitzero
  // The embedded fields leading from the record to the one that declares
  // this field, outermost first; empty for the record's own fields.
  std::vector<const Field*> path;
};

// The visible fields of a record, in declaration order (embedded records'
// fields where the embedding field stands). Fields whose tag is "-" are left
// out. A field whose tag option is "embed" and whose type is a record, or a
// pointer to one, contributes that record's visible fields; cycles of
// embedding end at the first repetition. When several fields share a JSON
// name, the shallowest wins; among equally shallow ones a single tagged one
// wins; otherwise the name is dropped altogether.
std::vector<VisibleField> visibleFields(const Type& record);

// True when the type holds a channel anywhere: itself, an element, a key or
// value, or the type of any described field.
bool hasChannel(const Type& t);

// The check made when a method is bound, for every parameter and result type:
// "type %s holds a Channel, which can only be a parameter" when a channel is
// inside; otherwise every reachable type must be encodable: "type %s cannot
// be encoded as JSON" (complex numbers, functions, raw pointers, anything not
// described), "map key type %s cannot be encoded as JSON", and for records
// "field %s: %w" with the member's name.
Result<void> validateType(const Type& t);

// Whether values of t have an encoding of their own rather than one by kind:
// times, durations, raw JSON, bytes, and types with a JSON or text form.
bool hasOwnEncoding(const Type& t);

// The encodability part of validateType, for every type reachable from t;
// types already in seen are taken as checked (that ends cycles).
Result<void> checkEncodable(const Type& t, std::unordered_set<const Type*>& seen);

// What a bound method passes to its channel parameters. `channel` is called
// once for every channel parameter, in order, with the parameter's position
// (from 0 after the context), its argument (null when the page sent fewer
// arguments) and the new Channel<T>, default-constructed; it attaches the
// channel or fails the call.
struct CallHooks {
  std::function<Result<void>(std::size_t position, const JSON* argument, ChannelParam& channel)> channel;
};

// The arguments of one call: the parsed values of the call message's
// argument list, or the raw JSON texts of the arguments, each parsed with the
// strict rules when its parameter is decoded.
class CallArgs {
 public:
  CallArgs() = default;
  explicit CallArgs(std::span<const JSON> values) : values_(values) {}
  explicit CallArgs(std::span<const std::string_view> texts) : texts_(texts), raw_(true) {}

  std::size_t size() const noexcept { return raw_ ? texts_.size() : values_.size(); }
  // Argument j (from 0, j < size()); scratch holds a parsed text.
  Result<const JSON*> at(std::size_t j, JSON& scratch) const;

 private:
  std::span<const JSON> values_;
  std::span<const std::string_view> texts_;
  bool raw_ = false;
};

// A method a service publishes.
struct Method {
  std::string name;
  bool hasCtx = false;          // the first C++ parameter is the call context
  std::vector<TypeRef> params;  // parameter types after the context; for a channel, its element type
  std::vector<bool> chans;      // per parameter: a Channel<T>
  TypeRef result = nullptr;     // the value result; null for void and Result<void>
  bool hasErr = false;          // the method returns Result<T> (std::expected<T, wexa::Error>)
  Location where;               // where the service was described
  // Calls the method on a service object of the described class: decodes
  // argument j into parameter j ("invalid argument %d: %w", counted from 1;
  // missing arguments leave the parameter's value-initialised default, extra
  // ones are ignored), invokes it and encodes the result ("null" when there is
  // none; "cannot encode result: %w" when encoding fails). The method's own
  // error is returned as it is. Exceptions thrown by the method propagate.
  Result<std::string> (*invoke)(void* self, const CallContext* ctx, const CallArgs& args,
                                const CallHooks& hooks) = nullptr;

  bool streams() const noexcept;
};

// A service's description: its class's name and namespace, where it was
// described, and its methods in order of name.
struct Service {
  std::string name;
  std::string nameSpace;
  Location where;
  std::vector<Method> methods;

  const Method* find(std::string_view method) const noexcept;
};

// The description of the service class S (described with WEXA_SERVICE).
// Defined in wexa/codec.hpp.
template <typename S>
const Service& serviceOf();

}  // namespace wexa
