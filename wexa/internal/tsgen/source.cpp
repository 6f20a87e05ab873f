/*
 * Scans C++ source text into declarations that carry their documentation comments, then looks
 * those declarations up by namespace, class and name. A Lexer turns the text into tokens and
 * comments and drops preprocessor directives. A Parser walks the tokens scope by scope and records
 * classes, enums, functions and variables with their enclosing names, line spans, and the comment
 * above or trailing each one. An Evaluator computes enumerator values from the token lists the
 * Parser kept. Sources caches scanned files and directory listings, and searches a type's own
 * file, that file's folder and the folders noted for its namespace.
 */
#include "wexa/internal/tsgen/source.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace wexa::tsgen {

namespace {

// ---------------------------------------------------------------- tokens

struct Token {
  // Holds the exact source text. For a literal this includes its quotes but not a u8, u, U, L or R
  // prefix, because the prefix is skipped before the literal is cut.
  std::string text;
  // The 1-based line on which the token starts; a multi-line raw string keeps its first line.
  int line = 0;
  bool ident = false;
  bool literal = false;  // string or character literal
};

// start and end are 1-based lines. A // comment has start equal to end; a block comment spans
// every newline it contains.
struct Comment {
  int start = 0;
  int end = 0;
  bool ownLine = false;  // nothing but white space before it on its first line
  std::string text;      // markers removed
};

// Bytes with the high bit set count as identifier characters, so a UTF-8 name lexes as one
// identifier; '$' is accepted as well.
bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (c & 0x80); }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Returns an empty string when s holds only white space.
std::string rtrim(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\r\f\v");
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// The text of a // comment (without the slashes) or of a /* */ comment
// (without the markers and the leading " * " of its lines).
std::string lineCommentText(std::string_view body) {
  // body follows "//": drop the extra marker of /// and //! comments.
  if (!body.empty() && (body.front() == '/' || body.front() == '!')) body.remove_prefix(1);
  // Only one leading space is dropped, so "//   x" keeps two spaces of indentation.
  if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  return rtrim(body);
}

std::string blockCommentText(std::string_view body) {
  // body is between "/*" and "*/".
  if (!body.empty() && (body.front() == '*' || body.front() == '!')) body.remove_prefix(1);
  std::string out;
  bool first = true;
  for (std::size_t start = 0;;) {
    const auto nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // Continuation lines lose their indentation, then one '*' and one following space, which
    // strips the usual column of stars.
    if (!first) {
      const auto lead = line.find_first_not_of(" \t");
      line = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
      if (!line.empty() && line.front() == '*') {
        line.remove_prefix(1);
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      }
    } else if (!line.empty() && line.front() == ' ') {
      line.remove_prefix(1);
    }
    if (!first) out.push_back('\n');
    out += rtrim(line);
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Leading and trailing blank lines dropped, runs of blank lines made one.
std::string tidy(const std::vector<std::string>& lines) {
  // Holds views into the strings of lines, which stay alive until out is built.
  std::vector<std::string_view> kept;
  for (const auto& l : lines) {
    std::string_view v = l;
    for (std::size_t start = 0;;) {
      const auto nl = v.find('\n', start);
      const auto part = v.substr(start, nl == std::string_view::npos ? nl : nl - start);
      // A blank part is kept only after a non-blank one, so leading blanks vanish and runs shrink
      // to one. Example: ["", "a", "", "", "b", ""] keeps "a", "", "b", "", and the trailing pop
      // then leaves "a\n\nb".
      if (!(part.empty() && (kept.empty() || kept.back().empty()))) kept.push_back(part);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(kept[i]);
  }
  return out;
}

// Makes a single left-to-right pass. i_ is the position, line_ is the current line, and
// lineHasCode_ tells whether a token has appeared on this line yet; that flag decides both
// directives and own-line comments.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  void run(std::vector<Token>& tokens, std::vector<Comment>& comments) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // Resetting lineHasCode_ here makes a '#' on the next line a directive and a comment there
      // an own-line comment.
      if (c == '\n') {
        ++line_;
        lineHasCode_ = false;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        // A backslash-newline advances the line count but leaves lineHasCode_ set, so the spliced
        // line is not treated as a fresh line.
        i_ += 2;
        ++line_;
      } else if (c == '#' && !lineHasCode_) {
        // Reached only for a '#' before any token on its line. The whole directive yields neither
        // tokens nor comments, so comments inside an #include or #define line are never seen as
        // documentation.
        skipDirective();
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        const auto end = s_.find('\n', i_);
        const auto stop = end == std::string_view::npos ? s_.size() : end;
        // A // comment starts and ends on the current line. i_ stops at the newline, so the
        // newline branch above still counts that line.
        comments.push_back({line_, line_, !lineHasCode_, lineCommentText(s_.substr(i_ + 2, stop - i_ - 2))});
        i_ = stop;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const auto end = s_.find("*/", i_ + 2);
        const auto stop = end == std::string_view::npos ? s_.size() : end;
        const int start = line_;
        const std::string_view body = s_.substr(i_ + 2, stop - i_ - 2);
        line_ += static_cast<int>(std::ranges::count(body, '\n'));
        comments.push_back({start, line_, !lineHasCode_, blockCommentText(body)});
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else if (c == '"' || c == '\'') {
        quoted(tokens, c, i_);
      } else if (digit(c) || (c == '.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]))) {
        number(tokens);
      } else if (identStart(c)) {
        identifier(tokens);
      } else {
        // Any other character becomes a one-character token, except "::" and "->", which stay
        // whole. So "<<" and ">>" arrive as two tokens each, and the Parser and Evaluator rely on
        // this.
        std::string text(1, c);
        if (i_ + 1 < s_.size() && ((c == ':' && s_[i_ + 1] == ':') || (c == '-' && s_[i_ + 1] == '>'))) {
          text.push_back(s_[i_ + 1]);
        }
        push(tokens, std::move(text), false, false);
        // Advances by the length of the token just pushed, one or two characters.
        i_ += tokens.back().text.size();
      }
    }
  }

 private:
  // Marking the line as having code makes any later comment on it a trailing comment rather than
  // an own-line one.
  void push(std::vector<Token>& tokens, std::string text, bool ident, bool literal) {
    tokens.push_back({std::move(text), line_, ident, literal});
    lineHasCode_ = true;
  }

  // Stops at the directive's newline without consuming it, so run still counts that line. Splices
  // and multi-line block comments continue the directive, and their newlines are counted.
  void skipDirective() {
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        ++line_;
        i_ += 2;
        continue;
      }
      if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const auto end = s_.find("*/", i_ + 2);
        const auto stop = end == std::string_view::npos ? s_.size() : end + 2;
        line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                             s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
        i_ = stop;
        continue;
      }
      ++i_;
    }
  }

  // A string or character literal starting at s_[from] == quote (a prefix,
  // when any, is already consumed).
  void quoted(std::vector<Token>& tokens, char q, std::size_t from) {
    const int startLine = line_;
    // The scan below steps over two characters at each backslash, so \" does not end the literal.
    // It also stops at a newline, so an unmatched quote cannot swallow the rest of the file.
    std::size_t j = from + 1;
    while (j < s_.size() && s_[j] != q && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
    // Includes the closing quote, clamped to the end of the text when the literal is unterminated
    // or an escape ran past it.
    j = std::min(j + 1, s_.size());
    tokens.push_back({std::string(s_.substr(from, j - from)), startLine, false, true});
    lineHasCode_ = true;
    i_ = j;
  }

  void rawString(std::vector<Token>& tokens) {
    // s_[i_] == '"' after an R prefix.
    const int startLine = line_;
    // The delimiter is everything between the quote and '('. Without a '(' the rest of the text is
    // dropped and no token is pushed.
    const auto open = s_.find('(', i_);
    if (open == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    // Example: R"x(a)x" has the delimiter "x", so the literal ends at )x".
    const std::string closing = ")" + std::string(s_.substr(i_ + 1, open - i_ - 1)) + "\"";
    const auto end = s_.find(closing, open);
    const auto stop = end == std::string_view::npos ? s_.size() : end + closing.size();
    // Counting the newlines inside the raw string keeps the line numbers of later tokens right.
    line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                         s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
    tokens.push_back({std::string(s_.substr(i_, stop - i_)), startLine, false, true});
    lineHasCode_ = true;
    i_ = stop;
  }

  // Reads a whole number token, for example 1'000, 0x1p-3 or 1e+5, as one token, including any
  // suffix letters.
  void number(std::vector<Token>& tokens) {
    std::size_t j = i_;
    while (j < s_.size()) {
      const char c = s_[j];
      if (identChar(c) || c == '.') {
        ++j;
      } else if (c == '\'' && j + 1 < s_.size() && identChar(s_[j + 1])) {
        // A quote counts as a digit separator only when an identifier character follows it, so a
        // character literal after a number stays separate.
        ++j;
      } else if ((c == '+' || c == '-') && (s_[j - 1] == 'e' || s_[j - 1] == 'E' || s_[j - 1] == 'p' || s_[j - 1] == 'P') &&
                 !(s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X') &&
                   (s_[j - 1] == 'e' || s_[j - 1] == 'E'))) {
        // A sign after e or E is taken only outside hex literals, where e is a digit. So 0x1e+2
        // lexes as 0x1e, + and 2, while 1e+2 stays whole.
        ++j;
      } else {
        break;
      }
    }
    push(tokens, std::string(s_.substr(i_, j - i_)), false, false);
    i_ = j;
  }

  void identifier(std::vector<Token>& tokens) {
    std::size_t j = i_;
    while (j < s_.size() && identChar(s_[j])) ++j;
    // A word immediately followed by a quote may be an encoding or raw-string prefix; in any other
    // position it is an ordinary identifier.
    const std::string_view word = s_.substr(i_, j - i_);
    if (j < s_.size() && s_[j] == '"') {
      if (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR") {
        // i_ moves past the prefix, so rawString starts at the quote and the token excludes the
        // prefix.
        i_ = j;
        rawString(tokens);
        return;
      }
      if (word == "u8" || word == "u" || word == "U" || word == "L") {
        quoted(tokens, '"', j);
        return;
      }
    }
    if (j < s_.size() && s_[j] == '\'' && (word == "u8" || word == "u" || word == "U" || word == "L")) {
      quoted(tokens, '\'', j);
      return;
    }
    push(tokens, std::string(word), true, false);
    i_ = j;
  }

  // A view into the caller's text, which must outlive the Lexer.
  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
  bool lineHasCode_ = false;
};

// ---------------------------------------------------------------- declarations

bool typeWord(std::string_view w) {
  // Words that belong to a type or specifier and are never taken as a variable or parameter name.
  static constexpr std::string_view words[] = {
      "int",    "long",   "short",    "char",     "unsigned", "signed",   "double",   "float",
      "bool",   "void",   "auto",     "const",    "volatile", "wchar_t",  "char8_t",  "char16_t",
      "char32_t", "typename", "struct", "class",  "enum",     "constexpr", "static",  "inline",
      "mutable", "register", "decltype", "union",
  };
  return std::ranges::find(words, w) != std::end(words);
}

// Words that may come before a type name without being one. A parameter made of these plus one
// identifier, such as "const Foo", has no name.
bool qualifierWord(std::string_view w) {
  return w == "const" || w == "volatile" || w == "struct" || w == "class" || w == "enum" || w == "typename" ||
         w == "union";
}

// Empty parts are skipped: join("", "b") is "b", and join("a", "b") is "a::b".
std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "::" + std::string(b);
}

// A scope-by-scope walk over the tokens. Every method moves the shared cursor i_ forward, and
// declarations are appended to out_ in source order, except that an enum is appended after its
// body.
class Parser {
 public:
  // Builds two lookup maps up front so that each declaration can find its comments by line number.
  Parser(const std::vector<Token>& tokens, const std::vector<Comment>& comments, ScannedFile& out)
      : t_(tokens), comments_(comments), out_(out) {
    // Groups of own-line comments on consecutive lines, by their last line.
    for (std::size_t k = 0; k < comments_.size();) {
      if (!comments_[k].ownLine) {
        ++k;
        continue;
      }
      std::vector<std::string> lines{comments_[k].text};
      int end = comments_[k].end;
      std::size_t m = k + 1;
      // The next comment must start on the line right after the previous one ended.
      while (m < comments_.size() && comments_[m].ownLine && comments_[m].start == end + 1) {
        lines.push_back(comments_[m].text);
        end = comments_[m].end;
        ++m;
      }
      docByEnd_[end] = tidy(lines);
      k = m;
    }
    for (const auto& c : comments_) {
      // When a line has several trailing comments, only the first one is kept.
      if (!c.ownLine && !trailingByLine_.contains(c.start)) trailingByLine_[c.start] = tidy({c.text});
    }
  }

  void run() {
    while (i_ < t_.size()) {
      // scope returns at an unmatched "}". The brace is skipped and scanning resumes at the top
      // level, so an extra brace does not end the scan.
      scope("", false);
      if (i_ < t_.size()) ++i_;  // a stray "}"
    }
  }

 private:
  bool at(std::string_view s, std::size_t k = 0) const { return i_ + k < t_.size() && t_[i_ + k].text == s; }
  bool atEnd() const { return i_ >= t_.size(); }

  // Only a comment block ending on exactly the line above counts, so a blank line between comment
  // and declaration detaches them.
  std::string docAbove(int line) const {
    const auto it = docByEnd_.find(line - 1);
    return it == docByEnd_.end() ? std::string() : it->second;
  }
  std::string trailingOn(int line) const {
    const auto it = trailingByLine_.find(line);
    return it == trailingByLine_.end() ? std::string() : it->second;
  }

  // Skips a balanced group opening at t_[i_]; leaves i_ after its close.
  // The index just past the group that opens at token k (its matching
  // close), or the end of the tokens when it never closes.
  std::size_t pastGroup(std::size_t k, std::string_view open, std::string_view close) const {
    // Correct only when token k is the opening token; depth counts nested pairs of the same kind.
    int depth = 0;
    for (; k < t_.size(); ++k) {
      const auto& x = t_[k].text;
      if (x == open) ++depth;
      else if (x == close && --depth == 0) return k + 1;
    }
    return k;
  }

  void skipGroup(std::string_view open, std::string_view close) { i_ = pastGroup(i_, open, close); }

  // Reads a name from token k, maybe qualified (a::b::Name), stopping before
  // the identifier `stop`: its last part into name, the parts before it
  // added to qualifier. Returns the index just past it.
  std::size_t qualifiedName(std::size_t k, std::string& qualifier, std::string& name, std::string_view stop) const {
    // Example: "a :: b :: Name" gives the qualifier "a::b" and the name "Name". Reading stops at
    // the first token that is not followed by "::", or before stop, such as "final".
    while (k < t_.size() && t_[k].ident && (stop.empty() || t_[k].text != stop)) {
      if (!name.empty()) qualifier = join(qualifier, name);
      name = t_[k].text;
      ++k;
      if (k < t_.size() && t_[k].text == "::") ++k;
      else break;
    }
    return k;
  }

  // Template arguments: "<" ... ">" with parentheses and brackets skipped whole.
  void skipAngles() {
    // i_ must be at "<", because depth first rises there.
    int depth = 0;
    while (!atEnd()) {
      const auto& x = t_[i_].text;
      if (x == "(") {
        skipGroup("(", ")");
        continue;
      }
      if (x == "<") ++depth;
      else if (x == ">" && --depth == 0) {
        ++i_;
        return;
      } else if (x == ";" || x == "{" || x == "}") {
        // Leaves i_ at ";", "{" or "}" without consuming it, so a comparison that only looked like
        // template arguments does not swallow the statement.
        return;  // not template arguments after all
      }
      ++i_;
    }
  }

  void skipAttributes() {
    // Skips any sequence of [[...]] attributes and alignas(...) specifiers.
    while (!atEnd()) {
      if (at("[") && at("[", 1)) {
        skipGroup("[", "]");
      } else if (at("alignas") && at("(", 1)) {
        ++i_;
        skipGroup("(", ")");
      } else {
        return;
      }
    }
  }

  void scope(const std::string& enclosing, bool inClass) {
    // Stops at "}" without consuming it; the caller that opened the scope consumes it. inClass
    // allows "public:" and similar labels to be skipped.
    while (!atEnd() && !at("}")) {
      if (at(";")) {
        ++i_;
      } else if (inClass && (at("public") || at("private") || at("protected")) && at(":", 1)) {
        i_ += 2;
      } else if (at("namespace") || (at("inline") && at("namespace", 1))) {
        if (at("inline")) ++i_;
        namespaceBody(enclosing);
      } else if (at("extern") && i_ + 2 < t_.size() && t_[i_ + 1].literal && at("{", 2)) {
        // extern "C" { ... } blocks are scanned under the same enclosing name, so their contents
        // are not nested any deeper.
        i_ += 3;
        scope(enclosing, false);
        if (at("}")) ++i_;
      } else {
        statement(enclosing);
      }
    }
  }

  void namespaceBody(const std::string& enclosing) {
    ++i_;  // namespace
    // Builds the name from identifiers and "::", so "namespace a::inline b {" gives "a::b".
    std::string name;
    while (!atEnd() && !at("{") && !at(";") && !at("=")) {
      if (t_[i_].ident && t_[i_].text != "inline") name += t_[i_].text;
      else if (at("::")) name += "::";
      ++i_;
    }
    // A namespace alias or any other form without a brace is skipped to its ';' and opens no
    // scope.
    if (!at("{")) {
      while (!atEnd() && !at(";")) ++i_;
      return;
    }
    ++i_;
    // An unnamed namespace appears in enclosing names as "(anonymous namespace)".
    scope(join(enclosing, name.empty() ? "(anonymous namespace)" : name), false);
    if (at("}")) ++i_;
  }

  void statement(const std::string& enclosing) {
    // The start line is taken before attributes and template heads, so the comment above "template
    // <...>" documents the declaration.
    const int startLine = t_[i_].line;
    skipAttributes();
    while (at("template")) {
      ++i_;
      if (at("<")) skipAngles();
      skipAttributes();
    }
    if (at("friend") || at("using") || at("typedef") || at("static_assert")) {
      // friend, using, typedef and static_assert produce no declaration and are skipped whole.
      other();
      return;
    }
    if (at("class") || at("struct") || at("union")) {
      // When the head is not a definition, for example "struct X;" or "struct X f() {...}", the
      // statement is parsed by general instead.
      if (classHead(enclosing, startLine)) return;
    } else if (at("enum")) {
      if (enumDeclaration(enclosing, startLine)) return;
    }
    general(enclosing, startLine);
  }

  // Skips to the end of a statement.
  void other() {
    while (!atEnd() && !at(";") && !at("}")) {
      if (at("{")) skipGroup("{", "}");
      else if (at("(")) skipGroup("(", ")");
      else ++i_;
    }
    if (at(";")) ++i_;
  }

  // class/struct/union Name ... { body } declarators ;
  // Returns false (and consumes nothing) when this is not a definition.
  bool classHead(const std::string& enclosing, int startLine) {
    // Looks ahead with k and m and leaves i_ unchanged until the head is known to be a definition,
    // which keeps the "consumes nothing" promise.
    std::size_t k = i_ + 1;
    // Attributes, then the name (maybe qualified), then bases.
    std::string qualifier;
    std::string name;
    while (k < t_.size()) {
      const auto& x = t_[k].text;
      if (x == "[" && k + 1 < t_.size() && t_[k + 1].text == "[") {
        k = pastGroup(k, "[", "]");
        continue;
      }
      if (x == "alignas" && k + 1 < t_.size() && t_[k + 1].text == "(") {
        k = pastGroup(k + 1, "(", ")");
        continue;
      }
      break;
    }
    k = qualifiedName(k, qualifier, name, "final");
    // Specialisation arguments, "final", bases: up to "{" or ";".
    std::size_t m = k;
    // Parentheses are tracked so that a "{" or "=" inside them, such as in alignas or
    // specialisation arguments, does not end the head.
    int paren = 0;
    while (m < t_.size()) {
      const auto& x = t_[m].text;
      if (x == "(") ++paren;
      else if (x == ")") --paren;
      else if (paren == 0 && (x == "{" || x == ";" || x == "=" || x == "}")) break;
      ++m;
    }
    // Forward declarations and "struct X x = ..." end at ';' or '=' and are not class definitions.
    if (m >= t_.size() || t_[m].text != "{") return false;
    // A declaration like "struct X f() {" is a function: a top-level "(" before the brace.
    for (std::size_t q = k; q < m; ++q) {
      // An identifier directly before a "(" means a function whose return type starts with struct
      // or class.
      if (t_[q].text == "(" && q > 0 && t_[q - 1].ident && t_[q - 1].text != "alignas") return false;
    }
    Declaration d;
    d.what = Declaration::What::Class;
    d.name = name;
    d.enclosing = join(enclosing, qualifier);
    d.line = startLine;
    d.doc = docAbove(startLine);
    // The class is reached by index because nested declarations are pushed during scope, and a
    // reallocation of the vector would leave a reference dangling.
    const std::size_t index = out_.decls.size();
    out_.decls.push_back(std::move(d));
    i_ = m + 1;
    scope(join(join(enclosing, qualifier), name.empty() ? "(anonymous)" : name), true);
    // endLine is the line of the closing brace, or the line of the last token when the text ends
    // inside the body.
    const int endLine = atEnd() ? (t_.empty() ? 0 : t_.back().line) : t_[i_].line;
    if (at("}")) ++i_;
    out_.decls[index].endLine = endLine;
    // Declarators after the body.
    while (!atEnd() && !at(";") && !at("}")) {
      if (at("{")) skipGroup("{", "}");
      else ++i_;
    }
    if (at(";")) {
      out_.decls[index].endLine = t_[i_].line;
      ++i_;
    }
    return true;
  }

  bool enumDeclaration(const std::string& enclosing, int startLine) {
    std::size_t k = i_ + 1;
    // Skips the class or struct of a scoped enum.
    if (k < t_.size() && (t_[k].text == "class" || t_[k].text == "struct")) ++k;
    while (k + 1 < t_.size() && t_[k].text == "[" && t_[k + 1].text == "[") k = pastGroup(k, "[", "]");
    std::string name;
    std::string qualifier;
    k = qualifiedName(k, qualifier, name, {});
    std::size_t m = k;
    // An underlying type such as ": int" is skipped up to the brace. An opaque "enum E : int;" is
    // not a definition and returns false.
    if (m < t_.size() && t_[m].text == ":") {
      while (m < t_.size() && t_[m].text != "{" && t_[m].text != ";" && t_[m].text != "}") ++m;
    }
    // Without a brace nothing was consumed, so statement can hand the tokens to general.
    if (m >= t_.size() || t_[m].text != "{") return false;
    Declaration d;
    d.what = Declaration::What::Enum;
    d.name = name;
    d.enclosing = join(enclosing, qualifier);
    d.line = startLine;
    d.doc = docAbove(startLine);
    i_ = m + 1;
    // Enumerators: name [attributes] [= value], separated by commas.
    while (!atEnd() && !at("}")) {
      if (at(",")) {
        ++i_;
        continue;
      }
      // A token that is not an identifier is consumed but records no enumerator, and its value
      // tokens are discarded.
      std::string enumerator = t_[i_].ident ? t_[i_].text : std::string();
      ++i_;
      skipAttributes();
      std::vector<std::string> value;
      if (at("=")) {
        ++i_;
        // Collects value tokens up to a top-level ',' or the enum's closing '}', nesting included.
        // Example: "A = (1 << 2), B" gives A the tokens (, 1, <, <, 2, ).
        int depth = 0;
        while (!atEnd()) {
          const auto& x = t_[i_].text;
          if (x == "(" || x == "[" || x == "{") ++depth;
          else if (x == ")" || x == "]" || x == "}") {
            if (depth == 0) break;
            --depth;
          } else if (x == "," && depth == 0) {
            break;
          }
          value.push_back(x);
          ++i_;
        }
      }
      if (!enumerator.empty()) d.enumerators.emplace_back(std::move(enumerator), std::move(value));
    }
    // endLine is the closing brace's line, or the ';' line when declarators follow.
    d.endLine = atEnd() ? (t_.empty() ? 0 : t_.back().line) : t_[i_].line;
    if (at("}")) ++i_;
    while (!atEnd() && !at(";") && !at("}")) ++i_;
    if (at(";")) {
      d.endLine = t_[i_].line;
      ++i_;
    }
    // The enum is pushed only after its body; it never contains other declarations.
    out_.decls.push_back(std::move(d));
    return true;
  }

  // Functions and variables.
  void general(const std::string& enclosing, int startLine) {
    // Two passes over the statement. The first pass finds its end and decides between a function
    // and variables; the second pass, for variables, picks the names between first and last.
    const std::size_t first = i_;
    std::size_t paren = 0;       // index of the first top-level "(", 0: none
    std::size_t parenClose = 0;  // its ")"
    bool equalsFirst = false;    // a top-level "=" came before any "("
    bool initList = false;       // after ") :" of a constructor
    int angle = 0;
    bool seenEquals = false;
    bool function = false;
    while (!atEnd() && !at("}")) {
      const Token& x = t_[i_];
      if (x.text == ";") break;
      if (x.text == "(") {
        const std::size_t open = i_;
        skipGroup("(", ")");
        // Only the first "(" that is outside template arguments and before any "=" counts. So "int
        // x = f(1);" is a variable and "std::function<void(int)> g;" has no function parenthesis.
        if (paren == 0 && angle == 0 && !seenEquals) {
          paren = open;
          parenClose = i_ - 1;
        }
        continue;
      }
      if (x.text == "[") {
        skipGroup("[", "]");
        continue;
      }
      // A '<' opens template arguments only after an identifier and before any '='. This keeps a
      // "<" comparison in an initializer from being read as template arguments.
      if (x.text == "<" && !seenEquals && i_ > first && t_[i_ - 1].ident && !t_[i_ - 1].literal) {
        ++angle;
      } else if (x.text == ">" && angle > 0) {
        --angle;
      } else if (x.text == "=" && angle == 0) {
        if (paren == 0) equalsFirst = true;
        seenEquals = true;
      } else if (x.text == ":" && paren != 0 && angle == 0 && !seenEquals) {
        // ") :" marks a constructor's initializer list; a bit-field colon comes with no
        // parenthesis before it.
        initList = true;
      } else if (x.text == "{") {
        // Inside an initializer list, "v{" or "T<...>{" initializes a member. Example: in "A() :
        // v{1} {}" the brace after v is skipped; the next brace follows "}" and so becomes the
        // body.
        const bool braceInit = i_ > first && (t_[i_ - 1].ident || t_[i_ - 1].text == ">");
        // A "=" before the parenthesis, as in "auto f = [](int) {...};", makes the statement a
        // variable even though it contains a body-like brace.
        if (paren != 0 && !equalsFirst && !(initList && braceInit)) {
          skipGroup("{", "}");
          function = true;
          break;
        }
        skipGroup("{", "}");
        continue;
      }
      ++i_;
    }
    // For a function, i_ is just past the body, so last is its closing brace. Otherwise last is
    // the ';', the "}" that ended the statement, or the final token.
    const std::size_t last = function ? i_ - 1 : std::min(i_, t_.size() - 1);
    const int endLine = t_[last].line;
    if (at(";")) ++i_;
    // This happens when attributes or template heads ran to the end of the text, leaving first
    // past the tokens.
    if (last < first) return;

    if (paren != 0 && !equalsFirst) {
      Declaration d;
      d.what = Declaration::What::Function;
      d.enclosing = enclosing;
      d.line = startLine;
      d.endLine = endLine;
      d.doc = docAbove(startLine);
      d.trailing = trailingOn(endLine);
      std::size_t n = paren;
      // For a template-id such as "f<int>(x)", walks back to the matching '<' so that n ends just
      // after "f".
      if (n > first && t_[n - 1].text == ">") {  // f<args>(...)
        int depth = 0;
        for (; n > first; --n) {
          if (t_[n - 1].text == ">") ++depth;
          else if (t_[n - 1].text == "<" && --depth == 0) {
            --n;
            break;
          }
        }
      }
      if (n > first && t_[n - 1].ident) {
        d.name = t_[n - 1].text;
        // Out-of-class definitions: Class::name.
        std::size_t q = n - 1;
        std::string qualifier;
        // Example: "A :: B :: f" gives the qualifier "A::B". An out-of-class member definition is
        // then recorded under its class, just as an in-class declaration is.
        while (q >= first + 2 && t_[q - 1].text == "::" && t_[q - 2].ident) {
          qualifier = join(t_[q - 2].text, qualifier);
          q -= 2;
        }
        d.enclosing = join(enclosing, qualifier);
      }
      d.params = parameters(paren, parenClose);
      // Functions whose name token is not an identifier, such as operator==, are not recorded.
      if (!d.name.empty()) out_.decls.push_back(std::move(d));
      return;
    }

    // Variables: the identifier before each top-level "=", "{", "[", "," or the end.
    int depth = 0;
    // angles tracks template arguments in the declared type, so commas inside them do not split
    // declarators.
    int angles = 0;
    bool initializer = false;
    const auto addVariable = [&](std::size_t end) {
      // Takes the identifier just before end, unless it is a type word or the statement's first
      // token. Example: "int a = 1, b;" records a at the '=' and b at the end.
      if (end > first && t_[end - 1].ident && !typeWord(t_[end - 1].text) && end - 1 > first) {
        Declaration d;
        d.what = Declaration::What::Variable;
        d.name = t_[end - 1].text;
        d.enclosing = enclosing;
        d.line = startLine;
        d.endLine = endLine;
        d.doc = docAbove(startLine);
        d.trailing = trailingOn(endLine);
        out_.decls.push_back(std::move(d));
      }
    };
    bool named = false;
    for (std::size_t k = first; k <= last; ++k) {
      const auto& x = t_[k].text;
      if (x == "(" || x == "[" || x == "{") {
        // A bracket or brace at the top level ends the name: "int a[3];" records a, and "T x{1};"
        // records x.
        if (depth == 0 && angles == 0 && !initializer && !named && (x == "{" || x == "[")) {
          addVariable(k);
          named = true;
          initializer = true;
        }
        ++depth;
      } else if (x == ")" || x == "]" || x == "}") {
        --depth;
      } else if (depth == 0 && x == "<" && !initializer && k > first && t_[k - 1].ident) {
        ++angles;
      } else if (depth == 0 && x == ">" && angles > 0 && !initializer) {
        --angles;
      } else if (depth == 0 && angles == 0 && x == "=" && !named) {
        addVariable(k);
        named = true;
        initializer = true;
      } else if (depth == 0 && angles == 0 && x == ",") {
        // A comma starts the next declarator, so "int a, b;" records a here and b at the end.
        if (!named) addVariable(k);
        named = false;
        initializer = false;
      } else if (depth == 0 && angles == 0 && x == ":" && !named) {
        // "unsigned f : 3;" records f.
        addVariable(k);  // bit-field
        named = true;
        initializer = true;
      }
    }
    // When the statement has no ';' (it ended at "}" or at the end of the text), end is one past
    // last, so the last token can still be a name.
    if (!named) addVariable(last + (t_[last].text == ";" ? 0 : 1));
  }

  std::vector<std::string> parameters(std::size_t open, std::size_t close) const {
    // Splits the parameter list at top-level commas. Each parameter yields one entry, empty when
    // it has no name, so entries line up with parameter positions.
    std::vector<std::vector<const Token*>> params(1);
    int depth = 0;
    for (std::size_t k = open + 1; k < close; ++k) {
      const auto& x = t_[k].text;
      // A '<' nests only after an identifier, so "std::map<int, int> m" stays one parameter.
      if (x == "(" || x == "[" || x == "{" || (x == "<" && k > open + 1 && t_[k - 1].ident)) ++depth;
      else if (x == ")" || x == "]" || x == "}" || (x == ">" && depth > 0)) --depth;
      if (depth == 0 && x == ",") {
        params.emplace_back();
        continue;
      }
      params.back().push_back(&t_[k]);
    }
    std::vector<std::string> out;
    // Both "()" and "(void)" give no parameters.
    if (params.size() == 1 && (params[0].empty() || (params[0].size() == 1 && params[0][0]->text == "void"))) {
      return out;
    }
    for (auto& p : params) {
      // Drop a default value and an array suffix.
      int d = 0;
      // Cuts a top-level default value: "int n = 3" leaves "int n".
      for (std::size_t k = 0; k < p.size(); ++k) {
        const auto& x = p[k]->text;
        if (x == "(" || x == "[" || x == "{" || x == "<") ++d;
        else if (x == ")" || x == "]" || x == "}" || x == ">") --d;
        else if (x == "=" && d == 0) {
          p.resize(k);
          break;
        }
      }
      // Removes array suffixes, repeatedly, so "char b[2][3]" leaves "char b".
      while (!p.empty() && p.back()->text == "]") {
        std::size_t k = p.size();
        while (k > 0 && p[k - 1]->text != "[") --k;
        p.resize(k > 0 ? k - 1 : 0);
      }
      // A lone "..." adds no entry at all; "Args... args" is kept as a normal parameter.
      if (p.size() == 1 && p[0]->text == "...") continue;  // C variadic
      std::string name;
      // The last identifier becomes the name unless it is a type word, follows "::", or everything
      // before it is a qualifier word. So "int x" gives "x", while "const Foo", "std::string" and
      // "Foo" give "".
      if (p.size() >= 2 && p.back()->ident && !typeWord(p.back()->text) && p[p.size() - 2]->text != "::") {
        const bool onlyQualifiers = std::all_of(p.begin(), p.end() - 1, [](const Token* x) {
          return qualifierWord(x->text);
        });
        if (!onlyQualifiers) name = p.back()->text;
      }
      out.push_back(std::move(name));
    }
    return out;
  }

  // References to the caller's token and comment vectors, which must outlive the Parser.
  const std::vector<Token>& t_;
  const std::vector<Comment>& comments_;
  ScannedFile& out_;
  std::size_t i_ = 0;
  std::map<int, std::string> docByEnd_;
  std::map<int, std::string> trailingByLine_;
};

// ---------------------------------------------------------------- enumerator values

class Evaluator {
 public:
  // Precedence from low to high: |, <<, + and -, *, unary + and -, then primary. Any other
  // operator, such as /, &, ~ or >>, leaves tokens unconsumed, so run fails.
  Evaluator(const std::vector<std::string>& tokens, const std::map<std::string, std::int64_t>& earlier,
            std::string_view enumName)
      : t_(tokens), earlier_(earlier), enum_(enumName) {}

  std::optional<std::int64_t> run() {
    auto v = orExpr();
    // Every token must be consumed: "1 2" gives no value.
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  bool at(std::string_view s, std::size_t k = 0) const { return i_ + k < t_.size() && t_[i_ + k] == s; }

  std::optional<std::int64_t> orExpr() {
    auto v = shiftExpr();
    // The lexer splits "||" into two "|" tokens; checking the second one keeps a logical or from
    // being read as bitwise.
    while (v && at("|") && !at("|", 1)) {
      ++i_;
      auto r = shiftExpr();
      if (!r) return std::nullopt;
      *v |= *r;
    }
    return v;
  }

  std::optional<std::int64_t> shiftExpr() {
    auto v = addExpr();
    // "<<" arrives as two "<" tokens from the lexer.
    while (v && at("<") && at("<", 1)) {
      i_ += 2;
      auto r = addExpr();
      // Only shift counts from 0 to 62 are accepted.
      if (!r || *r < 0 || *r >= 63) return std::nullopt;
      const std::int64_t shifted = static_cast<std::int64_t>(static_cast<std::uint64_t>(*v) << *r);
      // Shifting back must restore the value, so lost bits fail. Example: 1 << 62 passes, but 3 <<
      // 62 fails because shifting back gives 1.
      if ((shifted >> *r) != *v) return std::nullopt;
      v = shifted;
    }
    return v;
  }

  std::optional<std::int64_t> addExpr() {
    auto v = mulExpr();
    while (v && (at("+") || at("-"))) {
      const bool plus = at("+");
      ++i_;
      auto r = mulExpr();
      if (!r) return std::nullopt;
      std::int64_t out = 0;
      // Overflow gives no value instead of a wrapped result.
      if (plus ? __builtin_add_overflow(*v, *r, &out) : __builtin_sub_overflow(*v, *r, &out)) return std::nullopt;
      v = out;
    }
    return v;
  }

  std::optional<std::int64_t> mulExpr() {
    auto v = unary();
    while (v && at("*")) {
      ++i_;
      auto r = unary();
      std::int64_t out = 0;
      if (!r || __builtin_mul_overflow(*v, *r, &out)) return std::nullopt;
      v = out;
    }
    return v;
  }

  std::optional<std::int64_t> unary() {
    if (at("+")) {
      ++i_;
      return unary();
    }
    if (at("-")) {
      ++i_;
      auto v = unary();
      std::int64_t out = 0;
      // Negation is done as 0 - v with an overflow check, so no value is produced when the result
      // does not fit.
      if (!v || __builtin_sub_overflow(std::int64_t{0}, *v, &out)) return std::nullopt;
      return out;
    }
    return primary();
  }

  std::optional<std::int64_t> primary() {
    if (i_ >= t_.size()) return std::nullopt;
    if (at("(")) {
      ++i_;
      auto v = orExpr();
      if (!v || !at(")")) return std::nullopt;
      ++i_;
      return v;
    }
    const std::string& x = t_[i_];
    // Number tokens start with a digit; a token like ".5" would reach literal and fail there.
    if (digit(x.front())) {
      ++i_;
      return literal(x);
    }
    if (identStart(x.front())) {
      std::string name = x;
      ++i_;
      // "E::A", where E is the enum being evaluated, resolves to A. Any other qualified name is
      // looked up as its first part and fails on the unconsumed "::".
      if (name == enum_ && at("::") && i_ + 1 < t_.size()) {
        name = t_[i_ + 1];
        i_ += 2;
      }
      const auto it = earlier_.find(name);
      if (it == earlier_.end()) return std::nullopt;
      return it->second;
    }
    return std::nullopt;
  }

  static std::optional<std::int64_t> literal(std::string_view text) {
    // Separators and u, U, l, L suffixes are removed first. Example: "0x1'0'UL" becomes "0x10",
    // base 16, value 16.
    std::string s;
    for (const char c : text) {
      if (c != '\'') s.push_back(c);
    }
    while (!s.empty() && (s.back() == 'u' || s.back() == 'U' || s.back() == 'l' || s.back() == 'L')) s.pop_back();
    unsigned base = 10;
    std::string_view digits = s;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
      base = 2;
      digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      base = 8;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
      unsigned d = 0;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      if (d >= base) return std::nullopt;
      if (__builtin_mul_overflow(v, std::uint64_t{base}, &v) || __builtin_add_overflow(v, std::uint64_t{d}, &v)) {
        return std::nullopt;
      }
    }
    // Values above the int64 maximum give no value.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }

  const std::vector<std::string>& t_;
  const std::map<std::string, std::int64_t>& earlier_;
  std::string_view enum_;
  std::size_t i_ = 0;
};

bool sourceFile(const std::filesystem::path& p) {
  // Matches the extension exactly and case-sensitively. Stems ending in "_test" are left out, so
  // dev_test.cpp is never scanned.
  static constexpr std::string_view exts[] = {".h", ".hh", ".hpp", ".hxx", ".ipp", ".inl", ".cpp", ".cc", ".cxx"};
  const std::string ext = p.extension().string();
  if (std::ranges::find(exts, ext) == std::end(exts)) return false;
  return !p.stem().string().ends_with("_test");
}

std::string baseName(std::string_view name) {
  // Drops template arguments: "Vec<int>" gives "Vec".
  const auto lt = name.find('<');
  return std::string(name.substr(0, lt));
}

}  // namespace

ScannedFile scanSource(std::string_view text) {
  std::vector<Token> tokens;
  std::vector<Comment> comments;
  // The Lexer fills both vectors completely before the Parser reads them, because the Parser
  // builds its comment maps up front.
  Lexer(text).run(tokens, comments);
  ScannedFile out;
  Parser(tokens, comments, out).run();
  return out;
}

std::optional<std::int64_t> evalEnumerator(const std::vector<std::string>& tokens,
                                           const std::map<std::string, std::int64_t>& earlier,
                                           std::string_view enumName) {
  return Evaluator(tokens, earlier, enumName).run();
}

std::optional<std::vector<std::string>> enumeratorValues(const Declaration& e) {
  std::map<std::string, std::int64_t> earlier;
  std::vector<std::string> out;
  // Implicit values follow the previous value plus one, starting at 0. Example: {A, B = 4, C}
  // gives "0", "4", "5".
  std::int64_t next = 0;
  bool overflowed = false;
  for (const auto& [name, tokens] : e.enumerators) {
    std::int64_t v = next;
    if (!tokens.empty()) {
      const auto r = evalEnumerator(tokens, earlier, e.name);
      if (!r) return std::nullopt;
      v = *r;
    } else if (overflowed) {
      // After an enumerator equal to the int64 maximum, an implicit next value cannot exist; an
      // explicit one is still evaluated.
      return std::nullopt;
    }
    // A later enumerator can refer to any earlier one by name; a repeated name overwrites the
    // earlier entry.
    earlier[name] = v;
    out.push_back(std::to_string(v));
    // Any enumerator that cannot be evaluated makes the whole result nullopt, not just that one
    // value.
    overflowed = __builtin_add_overflow(v, std::int64_t{1}, &next);
  }
  return out;
}

// ---------------------------------------------------------------- Sources

const ScannedFile* Sources::file(const std::string& path) {
  // Cached entries include null ones, so an unreadable file is tried once; filesRead_ counts only
  // real attempts.
  if (const auto it = files_.find(path); it != files_.end()) return it->second.get();
  ++filesRead_;
  std::unique_ptr<ScannedFile> scanned;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened or read fully gives a null entry.
    if (!in.bad()) scanned = std::make_unique<ScannedFile>(scanSource(text.str()));
  }
  const ScannedFile* p = scanned.get();
  // Scans are owned through unique_ptr, so each ScannedFile keeps its address as the map grows and
  // returned pointers stay valid for the life of this Sources.
  files_[path] = std::move(scanned);
  return p;
}

const std::vector<std::string>& Sources::directory(const std::string& dir) {
  if (const auto it = dirs_.find(dir); it != dirs_.end()) return it->second;
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop quietly and keeps the names gathered so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // Paths are normalized so they compare equal to the normalized paths candidates adds, which
    // lets duplicates be dropped.
    if (it->is_regular_file(kind) && sourceFile(it->path())) names.push_back(it->path().lexically_normal().string());
  }
  // Sorted so the search order, and so the first match, is the same on every run; empty listings
  // are cached too.
  std::ranges::sort(names);
  return dirs_[dir] = std::move(names);
}

void Sources::noteLocation(std::string_view nameSpace, const Location& where) {
  if (where.file.empty()) return;
  const auto dir = std::filesystem::path(where.file).lexically_normal().parent_path().string();
  // A bare file name has an empty parent, stored as "." to match what candidates passes to
  // directory.
  nsDirs_[std::string(nameSpace)].insert(dir.empty() ? std::string(".") : dir);
}

void Sources::noteType(const Type& t) {
  if (!t.name.empty()) noteLocation(t.nameSpace, t.where);
}

std::vector<std::string> Sources::candidates(std::string_view nameSpace, const Location* where) {
  // Order: the location's own file, then its folder, then each folder noted for the namespace. A
  // file is kept only at its first position, so a declaration in the named file wins over a
  // same-named one elsewhere.
  std::vector<std::string> out;
  const auto add = [&out](const std::string& f) {
    if (std::ranges::find(out, f) == out.end()) out.push_back(f);
  };
  if (where != nullptr && !where->file.empty()) {
    const auto path = std::filesystem::path(where->file).lexically_normal();
    add(path.string());
    const auto dir = path.parent_path().string();
    for (const auto& f : directory(dir.empty() ? std::string(".") : dir)) add(f);
  }
  if (const auto it = nsDirs_.find(std::string(nameSpace)); it != nsDirs_.end()) {
    for (const auto& dir : it->second) {
      for (const auto& f : directory(dir)) add(f);
    }
  }
  return out;
}

const Declaration* Sources::findType(std::string_view nameSpace, std::string_view name, const Location* where,
                                     bool wantEnum) {
  const std::string base = baseName(name);
  const auto what = wantEnum ? Declaration::What::Enum : Declaration::What::Class;
  for (const auto& path : candidates(nameSpace, where)) {
    const ScannedFile* f = file(path);
    if (f == nullptr) continue;
    // The first match in candidate order wins. The enclosing name must equal the namespace
    // exactly, so a type nested inside a class is not found this way.
    for (const auto& d : f->decls) {
      if (d.what == what && d.name == base && d.enclosing == nameSpace) return &d;
    }
  }
  return nullptr;
}

std::optional<MethodDeclaration> Sources::method(std::string_view nameSpace, std::string_view className,
                                                 std::string_view method, const Location& where) {
  // Members are recorded under "namespace::Class", whether declared in the class or defined as
  // Class::method, so both forms match.
  const std::string enclosing = join(nameSpace, baseName(className));
  for (const auto& path : candidates(nameSpace, &where)) {
    const ScannedFile* f = file(path);
    if (f == nullptr) continue;
    for (const auto& d : f->decls) {
      // For overloads, the first declaration in candidate and file order is returned.
      if (d.what == Declaration::What::Function && d.name == method && d.enclosing == enclosing) {
        return MethodDeclaration{d.params, d.doc};
      }
    }
  }
  return std::nullopt;
}

std::string Sources::classDoc(std::string_view nameSpace, std::string_view className, const Location& where) {
  const Declaration* d = findType(nameSpace, className, &where, false);
  return d ? d->doc : std::string();
}

std::string Sources::typeDoc(const Type& t) {
  if (t.name.empty()) return {};
  // Any kind other than Record is looked up as an enum.
  const bool isEnum = t.kind != Kind::Record;
  const Declaration* d = findType(t.nameSpace, t.name, t.where.file.empty() ? nullptr : &t.where, isEnum);
  return d ? d->doc : std::string();
}

std::string Sources::fieldDoc(const Type& record, std::string_view member) {
  if (record.name.empty()) return {};
  const std::string enclosing = join(record.nameSpace, baseName(record.name));
  for (const auto& path : candidates(record.nameSpace, record.where.file.empty() ? nullptr : &record.where)) {
    const ScannedFile* f = file(path);
    if (f == nullptr) continue;
    for (const auto& d : f->decls) {
      if (d.what == Declaration::What::Variable && d.name == member && d.enclosing == enclosing) {
        // Falls back to the trailing comment on the member's last line when there is no comment
        // above it.
        return d.doc.empty() ? d.trailing : d.doc;
      }
    }
  }
  return {};
}

std::string Sources::eventDoc(const Location& where) {
  if (where.file.empty()) return {};
  // Only the location's own file is searched, not its folder or namespace folders.
  const ScannedFile* f = file(std::filesystem::path(where.file).lexically_normal().string());
  if (f == nullptr) return {};
  for (const auto& d : f->decls) {
    // The first variable whose line span contains the location's line supplies the doc.
    if (d.what == Declaration::What::Variable && d.line <= where.line && where.line <= d.endLine) return d.doc;
  }
  return {};
}

std::optional<std::vector<std::string>> Sources::enumerators(const Type& t) {
  if (t.name.empty()) return std::nullopt;
  const Declaration* d = findType(t.nameSpace, t.name, t.where.file.empty() ? nullptr : &t.where, true);
  if (d == nullptr) return std::nullopt;
  // Returns nullopt when the enum is not found or when any of its values cannot be evaluated.
  return enumeratorValues(*d);
}

}  // namespace wexa::tsgen
