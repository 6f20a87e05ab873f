// Bounded, reproducible fuzzing for the tests of decoders that take outside
// input: a Mutator derives inputs from a small seed corpus (byte flips,
// insertions, deletions, duplications, splices with other seeds, tokens from
// a dictionary) or builds them from dictionary tokens and raw bytes alone.
// The random source has a fixed seed, so a failing input comes back on every
// run; tests report it with SCOPED_TRACE(fuzz::printable(input)).
//
//   fuzz::Mutator m(seed, dictionary);
//   for (int i = 0; i < n; ++i) check(m.next(corpus));
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexa::testing::fuzz {

// Text as a C string literal would spell it (bytes outside printable ASCII
// as \xHH), so a failing input can be pasted back into a table of cases.
inline std::string printable(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
  return out;
}

// open repeated depth times, then close repeated depth times: deep nesting
// such as "[[[...]]]" or {"a":{"a":...}}.
inline std::string nested(std::string_view open, std::string_view close, std::size_t depth,
                          std::string_view inner = {}) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Dictionary tokens for decoders of JSON: its punctuation and literals,
// numbers at the edges of the number kinds, escapes of surrogates and
// separators, and bytes that are not UTF-8; then the caller's own tokens.
inline std::vector<std::string> jsonTokens(std::vector<std::string> own) {
  std::vector<std::string> out = {"{",
                                  "}",
                                  "[",
                                  "]",
                                  ",",
                                  ":",
                                  "\"",
                                  "\\",
                                  "null",
                                  "true",
                                  "false",
                                  "0",
                                  "-0",
                                  "-1",
                                  "1.5",
                                  "1e309",
                                  "\\u0000",
                                  "\\ud800",
                                  "\\u2028",
                                  "\xE2\x80\xA8",
                                  "\xFF",
                                  "\xC0\x80",
                                  "9223372036854775807",
                                  "9223372036854775808"};
  out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return out;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> dictionary) : rng_(seed), dictionary_(std::move(dictionary)) {}

  // A number in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) {
    if (n == 0) return 0;
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // True once in n draws on average.
  bool oneIn(std::size_t n) { return below(n) == 0; }
  template <typename T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }

  // The next input: most often a seed of corpus with one to maxSteps
  // mutations, sometimes a seed as it is, sometimes a text of tokens.
  std::string next(std::span<const std::string> corpus, std::size_t maxSteps = 4) {
    const std::size_t roll = below(20);
    if (corpus.empty() || roll == 0) return tokens(24);
    std::string s = pick(corpus);
    if (roll == 1) return s;
    const std::size_t steps = 1 + below(maxSteps);
    for (std::size_t i = 0; i < steps; ++i) mutate(s, corpus);
    return s;
  }

  // Up to maxTokens dictionary tokens and raw bytes, one in eight a byte.
  std::string tokens(std::size_t maxTokens) {
    std::string s;
    const std::size_t n = below(maxTokens + 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (dictionary_.empty() || oneIn(8)) {
        s += static_cast<char>(below(256));
      } else {
        s += pick(std::span<const std::string>(dictionary_));
      }
    }
    return s;
  }

  // One random change of s; corpus supplies the other half of splices.
  void mutate(std::string& s, std::span<const std::string> corpus = {}) {
    switch (below(10)) {
      case 0:  // flip one bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1U << below(8));
        break;
      case 1:  // replace a byte, often by one that means something to parsers
        if (!s.empty()) s[below(s.size())] = interestingByte();
        break;
      case 2:  // insert a byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(below(s.size() + 1)), interestingByte());
        break;
      case 3: {  // delete a run
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        s.erase(at, 1 + below(std::min<std::size_t>(8, s.size() - at)));
        break;
      }
      case 4: {  // duplicate a run in place
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        const std::string run = s.substr(at, 1 + below(std::min<std::size_t>(16, s.size() - at)));
        s.insert(below(s.size() + 1), run);
        break;
      }
      case 5: {  // splice: the head of s and the tail of another seed
        if (corpus.empty()) break;
        const std::string& other = pick(corpus);
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        break;
      }
      case 6:
      case 7:  // insert a token
        if (!dictionary_.empty()) s.insert(below(s.size() + 1), pick(std::span<const std::string>(dictionary_)));
        break;
      case 8: {  // replace a run by a token
        if (dictionary_.empty() || s.empty()) break;
        const std::size_t at = below(s.size());
        s.replace(at, 1 + below(std::min<std::size_t>(6, s.size() - at)),
                  pick(std::span<const std::string>(dictionary_)));
        break;
      }
      default:  // cut short
        s.resize(below(s.size() + 1));
        break;
    }
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  char interestingByte() {
    static constexpr char bytes[] = {'\0',   '\n',   ' ',    '"',    '%',    '&',    '\'',  '+', ',',
                                     '-',    '.',    '/',    '0',    '9',    ':',    ';',   '=', '?',
                                     '@',    '[',    '\\',   ']',    '{',    '}',    '#',   'e', '\x7f',
                                     '\x80', '\xbf', '\xc0', '\xe2', '\xed', '\xf4', '\xff'};
    if (oneIn(3)) return static_cast<char>(below(256));
    return bytes[below(sizeof bytes)];
  }

  std::mt19937_64 rng_;
  std::vector<std::string> dictionary_;
};

}  // namespace wexa::testing::fuzz
