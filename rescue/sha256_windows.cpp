#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "rescue/names.h"
#include "rescue/sha256.h"

namespace veldo::rescue {

namespace {

// CNG's SHA-256 provider, opened once and shared by every thread's
// digests, as CNG allows; nullptr when it cannot be had.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0))) {
      h = nullptr;
    }
    return h;
  }();
  return algorithm;
}

constexpr ULONG digest_size = 32;

}  // namespace

Sha256::Sha256() : ctx_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider() != nullptr &&
      BCRYPT_SUCCESS(
          BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    ctx_ = hash;
  }
}

Sha256::~Sha256() {
  if (ctx_ != nullptr) BCryptDestroyHash(ctx_);
}

void Sha256::update(const std::uint8_t* p, std::size_t n) {
  // CNG takes a ULONG count: a large block goes in pieces.
  constexpr std::size_t piece = 1u << 30;
  while (ctx_ != nullptr && !failed_ && n > 0) {
    const std::size_t k = n < piece ? n : piece;
    if (!BCRYPT_SUCCESS(BCryptHashData(ctx_, const_cast<PUCHAR>(p),
                                       static_cast<ULONG>(k), 0))) {
      failed_ = true;
    }
    p += k;
    n -= k;
  }
}

std::string Sha256::hex() {
  if (ctx_ == nullptr || failed_) return {};
  unsigned char digest[digest_size];
  failed_ = true;  // finished: a second call has nothing to give
  if (!BCRYPT_SUCCESS(BCryptFinishHash(ctx_, digest, digest_size, 0))) {
    return {};
  }
  return hex_bytes(
      std::string_view(reinterpret_cast<const char*>(digest), digest_size));
}

bool sha256_ready() { return sha256_answers(); }

}  // namespace veldo::rescue
