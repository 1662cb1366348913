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

// Whether the library is set up and gives SHA-256's known answer for
// "abc" (FIPS 180-2): asked on the run's first thread before any other
// starts, so that the library sets itself up once, while it can.
bool sha256_ready();

inline bool sha256_answers() {
  Sha256 sha;
  sha.update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
  return sha.hex() ==
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

}  // namespace veldo::rescue
