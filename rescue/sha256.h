// SHA-256 of a file's bytes, by the platform's own library: OpenSSL's
// libcrypto (sha256_openssl.cpp), or Windows' CNG (sha256_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldo::rescue {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Whether the digest could be set up (the library had memory for it).
  bool ok() const { return ctx_ != nullptr; }
  void update(const std::uint8_t* p, std::size_t n);
  // The digest in lowercase hexadecimal, as sha256sum writes it; empty
  // when it could not be had.
  std::string hex();

 private:
  void* ctx_;
  bool failed_ = false;
};

}  // namespace veldo::rescue
