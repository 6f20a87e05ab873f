// Source lookups for the binding generator: documentation comments,
// parameter names and enumerators, read from the C++ sources that the type
// model's locations point at (the files of WEXA_RECORD, WEXA_ENUM and
// WEXA_SERVICE descriptions and of event declarations, and the other source
// files of their directories).
//
// The scanner reads declarations, not C++ in full: it follows namespaces,
// class, struct, union and enum bodies, member and free function
// declarations and definitions (bodies skipped), and variable declarations,
// and it attaches to each declaration the comment block right above it (no
// blank line between; a comment above a template head counts) and the
// comment that ends its last line. Preprocessor lines are skipped, string
// and character literals (raw strings included) are read whole. Whatever it
// cannot read is passed over; it never fails.
//
// Every file is read and scanned at most once per Sources object (failures
// included) and directory listings are kept too. A directory's files are
// taken in name order; test files (a name stem ending in "_test") are left
// out, except the file that a location names itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/types.hpp"

namespace wexa::tsgen {

// A comment's text without its markers ("//", "///", "//!", "/*", "*/" and
// the leading " * " of block lines), one line per comment line, common
// leading blank lines and trailing spaces removed.
struct Declaration {
  enum class What { Class, Enum, Function, Variable, Other };
  What what = What::Other;
  std::string name;       // declared name; for functions the name before "("
  std::string enclosing;  // enclosing namespaces and classes: "terravo::World"; "" at global scope
  int line = 0;           // first line (of the template head, when there is one)
  int endLine = 0;        // last line
  std::string doc;        // the comment block above
  std::string trailing;   // the comment after the declaration on its last line
  std::vector<std::string> params;  // functions: one entry per parameter, "" when unnamed
  // Enums: enumerators with the tokens of their value ("" for none).
  std::vector<std::pair<std::string, std::vector<std::string>>> enumerators;
};

struct ScannedFile {
  std::vector<Declaration> decls;  // in source order; members after their class
};

// Scans C++ source text.
ScannedFile scanSource(std::string_view text);

// Evaluates an enumerator value: integer literals (decimal, 0x, 0b, octal;
// ' separators and u/l suffixes allowed), names of earlier enumerators (bare
// or qualified with the enum's name), unary + and -, parentheses, binary *,
// +, -, << and | with C++ precedence, in 64-bit signed arithmetic. Overflow,
// a shift count below 0 or above 62, or anything else fails.
std::optional<std::int64_t> evalEnumerator(const std::vector<std::string>& tokens,
                                           const std::map<std::string, std::int64_t>& earlier,
                                           std::string_view enumName);

// The values of an enum's enumerators as decimal texts in declaration order
// (implicit values follow the previous one), or none when one cannot be
// evaluated.
std::optional<std::vector<std::string>> enumeratorValues(const Declaration& e);

struct MethodDeclaration {
  std::vector<std::string> params;  // one entry per declared parameter, "" when unnamed
  std::string doc;
};

class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Learn where a namespace's declarations live: the directory of a
  // description of one of its types.
  void noteLocation(std::string_view nameSpace, const Location& where);
  void noteType(const Type& t);

  std::optional<MethodDeclaration> method(std::string_view nameSpace, std::string_view className,
                                          std::string_view method, const Location& where);
  std::string classDoc(std::string_view nameSpace, std::string_view className, const Location& where);
  std::string typeDoc(const Type& t);
  std::string fieldDoc(const Type& record, std::string_view member);
  std::string eventDoc(const Location& where);
  // The values of an enumeration declared in the sources, as decimal texts.
  std::optional<std::vector<std::string>> enumerators(const Type& t);

  // How many files were read from disk (each at most once).
  std::size_t filesRead() const { return filesRead_; }

 private:
  const ScannedFile* file(const std::string& path);
  const std::vector<std::string>& directory(const std::string& dir);
  // The files to search for a declaration in nameSpace: the located file
  // first, then its directory's files, then the directories noted for the
  // namespace.
  std::vector<std::string> candidates(std::string_view nameSpace, const Location* where);
  const Declaration* findType(std::string_view nameSpace, std::string_view name, const Location* where,
                              bool wantEnum);

  std::map<std::string, std::unique_ptr<ScannedFile>> files_;  // null: could not be read
  std::map<std::string, std::vector<std::string>> dirs_;
  std::map<std::string, std::set<std::string>> nsDirs_;
  std::size_t filesRead_ = 0;
};

}  // namespace wexa::tsgen
