// SHA-256 for tests, from the system's cryptography library.
#include "wexa/internal/testing/sha256.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace wexa::testing {

namespace {

// Two lower-case hex digits per byte, high nibble first, so a 32-byte digest becomes 64
// characters; the reserve sizes the string once.
std::string hex(std::span<const unsigned char> digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

#ifdef _WIN32

// Opens the provider, creates the hash, feeds the data in chunks and finishes. Both handles are
// released before any failure is thrown, so an error path leaks neither.
std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    throw std::runtime_error("sha256: no SHA-256 provider");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::array<unsigned char, 32> digest{};
  bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  // BCryptHashData takes at most 4 GiB at a time.
  for (std::size_t at = 0; ok && at < bytes.size();) {
    // Chunks of at most 1u << 30 bytes always fit in a ULONG; for example, 2.5 GiB of input is fed
    // as 1, 1 and 0.5 GiB.
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    // The cast only adapts the span's const pointer to the non-const PUCHAR parameter type.
    ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), n, 0) == 0;
    at += n;
  }
  // ok short-circuits, so a failed create or data step skips BCryptFinishHash and the digest is
  // never printed.
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("sha256: hashing failed");
  return hex(digest);
}

#else

// EVP_Digest does init, update and final in one call. len receives the real digest length (32 for
// SHA-256), and only that many bytes of the larger md buffer are printed.
std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256: hashing failed");
  }
  return hex(std::span(md.data(), len));
}

#endif

}  // namespace wexa::testing
