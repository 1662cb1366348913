#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "rescue/names.h"
#include "rescue/sha256.h"

namespace veldo::rescue {

namespace {
EVP_MD_CTX* context(void* ctx) { return static_cast<EVP_MD_CTX*>(ctx); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr &&
      EVP_DigestInit_ex(context(ctx_), EVP_sha256(), nullptr) != 1) {
    failed_ = true;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(ctx_)); }

void Sha256::update(const std::uint8_t* p, std::size_t n) {
  if (ctx_ == nullptr || failed_ || n == 0) return;
  if (EVP_DigestUpdate(context(ctx_), p, n) != 1) failed_ = true;
}

bool sha256_ready() {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1 &&
         sha256_answers();
}

std::string Sha256::hex() {
  if (ctx_ == nullptr || failed_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context(ctx_), digest, &size) != 1) return {};
  failed_ = true;  // finished: a second call has nothing to give
  return hex_bytes(
      std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace veldo::rescue
