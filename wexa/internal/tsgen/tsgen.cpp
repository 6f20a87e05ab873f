// The TypeScript binding generator.
//
// How the C++ side maps onto the generator's notions (decided once, here):
//
//   pointer              std::optional<T>, std::unique_ptr<T>, std::shared_ptr<T>: T | null
//   fixed array, list    std::array<T, N>, std::vector<T>: T[]
//   map                  std::map<K, V>, std::unordered_map<K, V>: Record<K, V>
//   record               a struct described with WEXA_RECORD; its fields are the
//                        described members, all of them public ("exported")
//   named type with      an enum (enum class or plain) with its enumerators: an
//   constants            alias of its values, e.g. Biome = 0 | 1 | ... | 10
//   duration, time       std::chrono::duration (integer nanoseconds): number;
//                        std::chrono::time_point of the system clock: string
//   raw JSON             wexa::JSON (nlohmann::json): unknown
//   own JSON form        a class with toJSON() and fromJSON (Type::jsonForm): unknown
//   own text form        a class with toText() and fromText (Type::textForm): string
//   bytes                std::vector / std::array of std::uint8_t or std::byte: string (Base64)
//   package path         the namespace: it settles name collisions (store::Item
//                        and api::Item become Item and ApiItem); "::" plays the
//                        part of "/" and template arguments (Pair<int, bool>)
//                        the part of instantiation brackets (PairIntBool)
//   embedding            a field whose tag has the option "embed" (C++ has no
//                        anonymous members; base classes are not described)
//   tags and options     the tag text of WEXA_RECORD: "name,omitempty,string"
//   variadic             never set for C++ methods (bound methods have fixed
//                        parameters); kept for the generator's own model
//   interface, complex,  wexa::JSON is the only "any value"; std::complex,
//   channel, function,   Channel<T> outside a parameter, std::function and
//   raw pointer          raw pointers are unknown here and refused by validate;
//                        so is any class that is not described (no such kind
//                        exists in the model: it cannot be encoded)
//   method location      the description of the service (WEXA_SERVICE): the
//                        member function is looked up in the service class's
//                        definition, in that file first, then in the other
//                        source files of its directory
//
// Enumerations take their values from WEXA_ENUM when the enum is described
// (the compiler evaluated them), and otherwise from the enum's declaration in
// the sources (see source.hpp); without either, the alias is plain number.
#include "wexa/internal/tsgen/tsgen.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "wexa/internal/tsgen/source.hpp"

namespace wexa::tsgen {

namespace {

constexpr std::array<std::string_view, 48> reservedWords = {
    "arguments", "await",     "break",    "case",   "catch",      "class",     "const",   "continue",
    "debugger",  "default",   "delete",   "do",     "else",       "enum",      "eval",    "export",
    "extends",   "false",     "finally",  "for",    "function",   "if",        "implements", "import",
    "in",        "instanceof", "interface", "let",   "new",        "null",      "package", "private",
    "protected", "public",    "return",   "static", "super",      "switch",    "this",    "throw",
    "true",      "try",       "typeof",   "var",    "void",       "while",     "with",    "yield",
};

bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
char toLower(char c) { return asciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return asciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes give
// U+FFFD and advance by one.
char32_t nextRune(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Letters and digits in the Unicode sense, approximated without tables: ASCII
// letters and digits, and every code point from U+0080 on that is not in a
// block of punctuation, symbols, spaces or controls.
bool letterOrDigit(char32_t c) {
  if (c < 0x80) return asciiLetter(static_cast<char>(c)) || asciiDigit(static_cast<char>(c));
  if (c == 0xFFFD) return false;
  if (c <= 0xBF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation, spaces, separators
  if (c >= 0x20A0 && c <= 0x20CF) return false;  // currency
  if (c >= 0x2190 && c <= 0x2BFF) return false;  // arrows, mathematical and technical symbols, shapes
  if (c >= 0x2E00 && c <= 0x2E7F) return false;  // supplemental punctuation
  if (c >= 0x3000 && c <= 0x3003) return false;  // ideographic space and punctuation
  if (c >= 0x3008 && c <= 0x3020) return false;
  if (c >= 0xFE10 && c <= 0xFE6F) return false;  // vertical forms, small forms
  if (c >= 0xFF00 && c <= 0xFF0F) return false;  // fullwidth punctuation
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return false;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
  if (c >= 0xE000 && c <= 0xF8FF) return false;    // private use
  if (c >= 0xFFF0 && c <= 0xFFFF) return false;    // specials
  return true;
}

bool integerKind(Kind k) { return k == Kind::Int || k == Kind::Uint; }
bool numberKind(Kind k) { return integerKind(k) || k == Kind::Float; }

}  // namespace

bool isReserved(std::string_view word) {
  return std::ranges::find(reservedWords, word) != reservedWords.end();
}

bool isPlainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!asciiLetter(c) && c != '$' && c != '_' && !(i > 0 && asciiDigit(c))) return false;
  }
  return true;
}

std::string safeName(std::string_view s) {
  std::string out;
  if (isPlainIdentifier(s)) {
    out = s;
  } else {
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t start = i;
      const char32_t c = nextRune(s, i);
      if (c == '_' || c == '$' || letterOrDigit(c)) out.append(s.substr(start, i - start));
      else out.push_back('_');
    }
    if (out.empty() || asciiDigit(out.front())) out.insert(out.begin(), '_');
  }
  if (isReserved(out)) out.push_back('_');
  return out;
}

std::string typeName(std::string_view declared) {
  std::string joined;
  std::size_t i = 0;
  while (i < declared.size()) {
    const auto cut = declared.find_first_of(" *,[]<>", i);
    const std::string_view segment = declared.substr(i, cut == std::string_view::npos ? cut : cut - i);
    if (!segment.empty()) {
      std::string_view part = segment;
      if (const auto at = part.find_last_of("./:"); at != std::string_view::npos) part = part.substr(at + 1);
      if (!part.empty()) {
        joined.push_back(toUpper(part.front()));
        joined.append(part.substr(1));
      }
    }
    if (cut == std::string_view::npos) break;
    i = cut + 1;
  }
  return safeName(joined);
}

std::string camel(std::string_view name) {
  std::size_t upper = 0;
  while (upper < name.size() && asciiUpper(name[upper])) ++upper;
  if (upper == 0) return std::string(name);
  const bool allUpper = std::ranges::none_of(name, asciiLower);
  const std::size_t lower = (upper == 1 || allUpper) ? upper : upper - 1;
  std::string out(name);
  for (std::size_t k = 0; k < lower; ++k) out[k] = toLower(out[k]);
  return out;
}

std::string eventKey(std::string_view name) {
  std::string out;
  bool afterSeparator = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_') {
      afterSeparator = true;
      continue;
    }
    if (i == 0) c = toLower(c);
    else if (afterSeparator && !out.empty()) c = toUpper(c);
    afterSeparator = false;
    out.push_back(c);
  }
  return isPlainIdentifier(out) ? out : quote(name);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u00{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string arrayOf(std::string_view elem) {
  if (elem.find_first_of("|&") != std::string_view::npos || elem.starts_with("(")) {
    return fmt::format("({})[]", elem);
  }
  return fmt::format("{}[]", elem);
}

std::string writeDoc(std::string_view indent, std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  std::string body(text.substr(first, last - first + 1));
  for (std::size_t at = body.find("*/"); at != std::string::npos; at = body.find("*/", at + 3)) {
    body.replace(at, 2, "*\\/");
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = body.find('\n', start);
    lines.emplace_back(std::string_view(body).substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (lines.size() == 1) return fmt::format("{}/** {} */\n", indent, lines.front());
  std::string out = fmt::format("{}/**\n", indent);
  for (const auto line : lines) {
    if (line.empty()) out += fmt::format("{} *\n", indent);
    else out += fmt::format("{} * {}\n", indent, line);
  }
  out += fmt::format("{} */\n", indent);
  return out;
}

const char* special(const Type& t) {
  switch (t.kind) {
    case Kind::Time:
      return "string";
    case Kind::Duration:
      return "number";
    case Kind::RawJSON:
      return "unknown";
    case Kind::Bytes:
      return "string";
    default:
      break;
  }
  if (t.jsonForm) return "unknown";
  if (t.textForm) return "string";
  return nullptr;
}

// ---------------------------------------------------------------- types

std::string Generator::ts(const Type& t) {
  if (t.kind == Kind::Pointer) {
    std::string s = ts(t.element());
    if (!s.ends_with(" | null")) s += " | null";
    return s;
  }
  if (const char* s = special(t)) return s;
  switch (t.kind) {
    case Kind::Bool:
      return alias(t, "boolean");
    case Kind::String:
      return alias(t, "string");
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float:
      return alias(t, "number");
    case Kind::Array:
    case Kind::List:
    case Kind::Map:
      return alias(t, "");
    case Kind::Record:
      return t.name.empty() ? inlineObject(t) : declareStruct(t);
    default:
      return "unknown";
  }
}

std::string Generator::alias(const Type& t, std::string_view primitive) {
  if (t.name.empty()) return primitive.empty() ? structural(t) : std::string(primitive);
  if (const auto it = names_.find(&t); it != names_.end()) return it->second;
  const std::string name = nameFor(t);
  declaring_.insert(&t);
  std::string body;
  if (const auto values = enumValues(t); !values.empty()) {
    body = fmt::format("{}", fmt::join(values, " | "));
  } else if (!primitive.empty()) {
    body = primitive;
  } else {
    body = structural(t);
  }
  decls_[name] = writeDoc("", typeDoc(t)) + fmt::format("export type {} = {};\n", name, body);
  return name;
}

std::string Generator::structural(const Type& t) {
  switch (t.kind) {
    case Kind::Array:
    case Kind::List:
      return arrayOf(ts(t.element()));
    case Kind::Map: {
      const Type& key = t.keyType();
      const bool numeric = numberKind(key.kind) && special(key) == nullptr;
      return fmt::format("Record<{}, {}>", numeric ? "number" : "string", ts(t.element()));
    }
    default:
      return "unknown";
  }
}

std::string Generator::nameFor(const Type& t) {
  if (const auto it = names_.find(&t); it != names_.end()) return it->second;
  std::string name = typeName(t.name);
  if (const auto it = used_.find(name); it != used_.end() && it->second != &t) {
    std::string_view ns = t.nameSpace;
    if (const auto at = ns.rfind("::"); at != std::string_view::npos) ns = ns.substr(at + 2);
    const std::string prefixed = typeName(ns) + name;
    name = prefixed;
    for (int n = 2; used_.contains(name); ++n) name = prefixed + std::to_string(n);
  }
  names_[&t] = name;
  used_[name] = &t;
  return name;
}

std::string Generator::declareStruct(const Type& t) {
  const std::string name = nameFor(t);
  if (decls_.contains(name) || declaring_.contains(&t)) return name;
  declaring_.insert(&t);
  const std::string body = object(t, "");
  decls_[name] = writeDoc("", typeDoc(t)) + fmt::format("export interface {} {}\n", name, body);
  return name;
}

namespace {
std::string propertyName(std::string_view json) { return isPlainIdentifier(json) ? std::string(json) : quote(json); }
}  // namespace

std::string Generator::fieldType(const VisibleField& f) {
  std::string s = ts(*f.type);
  if (f.field->quoted && numberKind(f.type->kind)) s = "string";
  if (f.optional && s.ends_with(" | null")) s.resize(s.size() - 7);
  return s;
}

std::string Generator::object(const Type& t, std::string_view indent) {
  const auto fields = visibleFields(t);
  if (fields.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& f : fields) {
    out += writeDoc(fmt::format("{}  ", indent), fieldDoc(f));
    const std::string type = fieldType(f);
    out += fmt::format("{}  {}{}: {};\n", indent, propertyName(f.name), f.optional ? "?" : "", type);
  }
  out += indent;
  out += "}";
  return out;
}

std::string Generator::inlineObject(const Type& t) {
  const auto fields = visibleFields(t);
  if (fields.empty()) return "{}";
  std::vector<std::string> entries;
  for (const auto& f : fields) {
    const std::string type = fieldType(f);
    entries.push_back(fmt::format("{}{}: {}", propertyName(f.name), f.optional ? "?" : "", type));
  }
  return fmt::format("{{ {} }}", fmt::join(entries, "; "));
}

std::vector<std::string> Generator::enumValues(const Type& t) {
  std::vector<std::string> values;
  if (!integerKind(t.kind) && t.kind != Kind::String && t.kind != Kind::Float) return values;
  const auto add = [&values](std::string v) {
    if (std::ranges::find(values, v) == values.end()) values.push_back(std::move(v));
  };
  if (!t.constants.empty()) {
    for (const auto& c : t.constants) add(c.value.is_string() ? quote(c.value.get<std::string>()) : c.value.dump());
    return values;
  }
  if (sources_ == nullptr) return values;
  if (auto scanned = sources_->enumerators(t)) {
    for (auto& v : *scanned) add(std::move(v));
  }
  return values;
}

std::string Generator::typeDoc(const Type& t) { return sources_ ? sources_->typeDoc(t) : std::string(); }

std::string Generator::fieldDoc(const VisibleField& f) {
  if (sources_ == nullptr || f.owner == nullptr) return {};
  return sources_->fieldDoc(*f.owner, f.field->name);
}

// ---------------------------------------------------------------- services and events

std::string Generator::serviceText(const std::vector<Service>& services) {
  std::string out;
  for (const auto& s : services) {
    if (sources_) out += writeDoc("", sources_->classDoc(s.nameSpace, s.className, s.where));
    out += fmt::format("export const {} = {{\n", s.name);
    for (const auto& m : s.methods) {
      std::vector<std::string> declared;
      std::string doc;
      if (sources_) {
        if (auto decl = sources_->method(s.nameSpace, s.className, m.name, m.where)) {
          declared = std::move(decl->params);
          if (m.hasCtx && !declared.empty()) declared.erase(declared.begin());
          doc = std::move(decl->doc);
        }
      }
      std::vector<std::string> names;
      std::vector<std::string> decls;
      std::vector<std::string> args;
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const std::string base =
            i < declared.size() && !declared[i].empty() && declared[i] != "_" ? declared[i] : fmt::format("arg{}", i);
        std::string name = safeName(base);
        while (std::ranges::find(names, name) != names.end()) name += "_";
        names.push_back(name);
        const Type& t = *m.params[i];
        const bool channel = i < m.channels.size() && m.channels[i];
        if (m.variadic && i + 1 == m.params.size()) {
          const std::string elem = t.elem ? ts(t.element()) : std::string("unknown");
          decls.push_back(fmt::format("...{}: {}", name, arrayOf(elem)));
          args.push_back("..." + name);
        } else {
          std::string type = ts(t);
          if (channel) {
            type = fmt::format("Channel<{}>", type);
            usedChannel_ = true;
          }
          decls.push_back(fmt::format("{}: {}", name, type));
          args.push_back(name);
        }
      }
      const std::string result = m.result ? ts(*m.result) : std::string("void");
      std::string callText = quote(s.name + "." + m.name);
      if (!args.empty()) callText += fmt::format(", {}", fmt::join(args, ", "));
      out += writeDoc("  ", doc);
      out += fmt::format("  {}({}): Promise<{}> {{\n    return call({});\n  }},\n", camel(m.name),
                         fmt::join(decls, ", "), result, callText);
    }
    out += "} as const;\n\n";
  }
  return out;
}

std::string Generator::eventText(const std::vector<Event>& events) {
  if (events.empty()) return {};
  std::string out = "/** Events sent by the native side; subscribe with events.name.on(listener). */\n";
  out += "export const events = {\n";
  for (const auto& e : events) {
    if (sources_) out += writeDoc("  ", sources_->eventDoc(e.where));
    const std::string type = e.type ? ts(*e.type) : std::string("unknown");
    out += fmt::format("  {}: event<{}>({}),\n", eventKey(e.name), type, quote(e.name));
  }
  out += "} as const;\n";
  return out;
}

// ---------------------------------------------------------------- the module

namespace {

// Tells the sources where the described types of each namespace live, so
// that undescribed enumerations of the same namespace can be found.
void noteReachable(const Type& t, Sources& sources, std::unordered_set<const Type*>& seen) {
  if (!seen.insert(&t).second) return;
  sources.noteType(t);
  if (t.elem) noteReachable(t.element(), sources, seen);
  if (t.key) noteReachable(t.keyType(), sources, seen);
  for (const auto& f : t.fields) noteReachable(f.type(), sources, seen);
}

}  // namespace

std::string Generate(const std::vector<Service>& services, const std::vector<Event>& events, Sources* sources) {
  if (sources) {
    std::unordered_set<const Type*> seen;
    for (const auto& s : services) {
      sources->noteLocation(s.nameSpace, s.where);
      for (const auto& m : s.methods) {
        for (const Type* p : m.params) noteReachable(*p, *sources, seen);
        if (m.result) noteReachable(*m.result, *sources, seen);
      }
    }
    for (const auto& e : events) {
      if (e.type) noteReachable(*e.type, *sources, seen);
    }
  }

  Generator g(sources);
  const std::string serviceText = g.serviceText(services);
  const std::string eventText = g.eventText(events);

  std::string out = "// Code generated by `wexa generate`. DO NOT EDIT.\n\n";
  std::vector<std::string> imports;
  if (!serviceText.empty()) imports.emplace_back("call");
  if (!eventText.empty()) imports.emplace_back("event");
  if (g.usedChannel()) imports.emplace_back("type Channel");
  if (!imports.empty()) out += fmt::format("import {{ {} }} from {};\n", fmt::join(imports, ", "), quote("wexa-runtime"));
  const auto& decls = g.declarations();
  if (!decls.empty()) {
    out += "\n// ---- Types ----\n\n";
    for (const auto& [name, text] : decls) {
      out += text;
      out += "\n";
    }
  }
  if (!serviceText.empty()) {
    if (decls.empty()) out += "\n";
    out += "// ---- Services ----\n\n";
    out += serviceText;
  }
  if (!eventText.empty()) {
    out += "// ---- Events ----\n\n";
    out += eventText;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Service serviceFrom(std::string boundName, const wexa::Service& d) {
  Service s;
  s.name = std::move(boundName);
  s.className = d.name;
  s.nameSpace = d.nameSpace;
  s.where = d.where;
  for (const auto& m : d.methods) {
    Method out;
    out.name = m.name;
    out.hasCtx = m.hasCtx;
    for (const TypeRef p : m.params) out.params.push_back(&p());
    out.channels = m.chans;
    out.result = m.result ? &m.result() : nullptr;
    out.where = m.where;
    s.methods.push_back(std::move(out));
  }
  return s;
}

// ---------------------------------------------------------------- validate

Result<void> validate(const Type& t, std::unordered_set<const Type*>& seen) { return checkEncodable(t, seen); }

}  // namespace wexa::tsgen
