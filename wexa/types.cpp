/*
 * Answers questions about the type model: which JSON fields a record shows once embedded records
 * are flattened, whether a type holds a channel anywhere, and whether every type reachable from it
 * can be encoded. visibleFields has FieldWalk gather candidates depth-first, then keeps at most
 * one winner for each JSON name. checkEncodable uses that list for records and a shared seen set
 * to end cycles, and validateType runs the channel check before it. Small lookups for call
 * arguments, methods and services follow.
 */
#include "wexa/types.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

namespace wexa {

bool Type::isScalar() const noexcept {
  return kind == Kind::Bool || kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float || kind == Kind::String;
}

namespace {

class FieldWalk {
 public:
  std::vector<VisibleField> candidates;

  void walk(const Type& t, int depth, bool viaPointer) {
    // A type already on the current embedding path ends this branch, so a cycle of embedding adds
    // each record's fields only once along that path.
    if (std::ranges::find(onPath_, &t) != onPath_.end()) return;
    onPath_.push_back(&t);
    for (const Field& f : t.fields) {
      if (f.skip) continue;
      if (f.embed) {
        const Type* inner = &f.type();
        // Once any embedding step goes through a pointer, every field below it is marked optional.
        bool pointer = viaPointer;
        if (inner->kind == Kind::Pointer) {
          inner = &inner->element();
          pointer = true;
        }
        // Only a record without its own JSON or text form is flattened; otherwise the embedding
        // field falls through and is listed as one field under its own name.
        if (inner->kind == Kind::Record && !inner->jsonForm && !inner->textForm) {
          // steps_ holds the embedding fields from the root down to the current record; each
          // candidate copies it as its path.
          steps_.push_back(&f);
          walk(*inner, depth + 1, pointer);
          steps_.pop_back();
          continue;
        }
      }
      VisibleField v;
      // The tag's JSON name takes precedence over the C++ name; tagged records that it did, which
      // breaks ties below.
      v.name = f.jsonName.empty() ? f.name : f.jsonName;
      v.type = &f.type();
      v.field = &f;
      v.owner = &t;
      v.depth = depth;
      v.tagged = !f.jsonName.empty();
      v.optional = viaPointer || f.omitEmpty || f.omitZero;
      v.path = steps_;
      candidates.push_back(std::move(v));
    }
    onPath_.pop_back();
  }

 private:
  std::vector<const Type*> onPath_;
  std::vector<const Field*> steps_;
};

}  // namespace

std::vector<VisibleField> visibleFields(const Type& record) {
  FieldWalk w;
  w.walk(record, 0, false);
  // Per name, the one candidate that wins, if any.
  std::map<std::string_view, const VisibleField*> winner;
  std::map<std::string_view, std::vector<const VisibleField*>> byName;
  for (const auto& c : w.candidates) byName[c.name].push_back(&c);
  for (const auto& [name, group] : byName) {
    // Only candidates at the shallowest depth for a name compete, so a record's own field at depth
    // 0 hides every embedded field with the same name.
    const int depth = (*std::ranges::min_element(group, {}, &VisibleField::depth))->depth;
    std::vector<const VisibleField*> shallow;
    for (const auto* c : group) {
      if (c->depth == depth) shallow.push_back(c);
    }
    if (shallow.size() == 1) {
      winner[name] = shallow.front();
      continue;
    }
    const auto tagged = std::ranges::count_if(shallow, [](const VisibleField* c) { return c->tagged; });
    // Among equally shallow candidates, a single tagged one wins; with none or several tagged, the
    // name gets no winner and is dropped. For example, two untagged depth-1 fields named id leave
    // no id at all.
    if (tagged == 1) winner[name] = *std::ranges::find_if(shallow, [](const VisibleField* c) { return c->tagged; });
  }
  std::vector<VisibleField> out;
  for (const auto& c : w.candidates) {
    // Comparing addresses keeps exactly the winning candidate, in walk order, so the output
    // follows declaration order with embedded fields at the place of their embedding field.
    if (auto it = winner.find(c.name); it != winner.end() && it->second == &c) out.push_back(c);
  }
  return out;
}

namespace {

bool holdsChannel(const Type& t, std::unordered_set<const Type*>& visited) {
  // Each type is visited once per query, which ends recursion through recursive types; a repeated
  // visit returns false and leaves the answer to the first visit.
  if (!visited.insert(&t).second) return false;
  switch (t.kind) {
    case Kind::Channel:
      return true;
    case Kind::Array:
    case Kind::List:
    case Kind::Pointer:
      return holdsChannel(t.element(), visited);
    case Kind::Map:
      return holdsChannel(t.keyType(), visited) || holdsChannel(t.element(), visited);
    case Kind::Record:
      // Every declared field is checked, including fields tagged "-" and fields hidden by name
      // conflicts, because this walks t.fields directly.
      return std::ranges::any_of(t.fields, [&](const Field& f) { return holdsChannel(f.type(), visited); });
    default:
      return false;
  }
}

}  // namespace

bool hasChannel(const Type& t) {
  std::unordered_set<const Type*> visited;
  return holdsChannel(t, visited);
}

bool hasOwnEncoding(const Type& t) {
  switch (t.kind) {
    case Kind::Time:
    case Kind::Duration:
    case Kind::RawJSON:
    case Kind::Bytes:
      return true;
    default:
      return t.jsonForm || t.textForm;
  }
}

Result<void> checkEncodable(const Type& t, std::unordered_set<const Type*>& seen) {
  // A type already in seen counts as passing; that ends cycles, and a type reached twice is
  // checked only once.
  if (!seen.insert(&t).second) return {};
  // Checked before the kind, so a type with its own form passes whatever its kind, and its
  // elements are not examined.
  if (hasOwnEncoding(t)) return {};
  switch (t.kind) {
    case Kind::Complex:
    case Kind::Channel:
    case Kind::Function:
    case Kind::RawPointer:
      return fail(fmt::format("type {} cannot be encoded as JSON", t.spelling));
    case Kind::Unsupported:
      if (!t.note.empty()) return fail(fmt::format("type {} cannot be encoded as JSON ({})", t.spelling, t.note));
      return fail(fmt::format("type {} cannot be encoded as JSON", t.spelling));
    case Kind::Array:
    case Kind::Pointer:
    case Kind::List:
      return checkEncodable(t.element(), seen);
    case Kind::Map: {
      const Type& key = t.keyType();
      // Keys must be strings, integers, floats, or have a text form; a key with only a JSON form
      // is refused.
      const bool keyAllowed = key.kind == Kind::String || key.kind == Kind::Int || key.kind == Kind::Uint ||
                              key.kind == Kind::Float || key.textForm;
      if (!keyAllowed) return fail(fmt::format("map key type {} cannot be encoded as JSON", key.spelling));
      return checkEncodable(t.element(), seen);
    }
    case Kind::Record:
      // Only visible fields are checked, so nested failures read as chains such as "field a: field
      // b: ...", each wrapping the inner error as its cause.
      for (const auto& f : visibleFields(t)) {
        if (auto r = checkEncodable(*f.type, seen); !r) {
          return fail(Error::wrap(fmt::format("field {}: {}", f.field->name, r.error().message()), r.error()));
        }
      }
      return {};
    default:
      return {};
  }
}

Result<void> validateType(const Type& t) {
  // The channel check runs first over the whole type, so a type holding a channel reports that
  // instead of any encodability error.
  if (hasChannel(t)) return fail(fmt::format("type {} holds a Channel, which can only be a parameter", t.spelling));
  std::unordered_set<const Type*> seen;
  return checkEncodable(t, seen);
}

Result<const JSON*> CallArgs::at(std::size_t j, JSON& scratch) const {
  // Parsed values are returned directly; a raw text is parsed again on every call into the
  // caller's scratch, so the pointer stays valid only while scratch holds that value.
  if (!raw_) return &values_[j];
  auto parsed = parseJSON(texts_[j]);
  if (!parsed) return fail(std::move(parsed.error()));
  scratch = std::move(*parsed);
  return &scratch;
}

// A method streams when any of its parameters is a channel.
bool Method::streams() const noexcept { return std::ranges::find(chans, true) != chans.end(); }

const Method* Service::find(std::string_view method) const noexcept {
  const auto it = std::ranges::find(methods, method, &Method::name);
  // nullptr when no method has that name.
  return it == methods.end() ? nullptr : &*it;
}

}  // namespace wexa
