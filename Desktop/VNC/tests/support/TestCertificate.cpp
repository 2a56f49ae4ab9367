/*
 * Generates a P-256 key, wraps it in a certificate signed with that same key, and keeps the result
 * both as PEM text for a server to load and as DER for hashing. Both forms are written from one
 * X509 object, so the fingerprint is that of the certificate a client is shown. Failed key
 * generation or signing throws, so those failures never yield a half-made certificate.
 */
#include "Desktop/VNC/tests/support/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace corvane::vnc::testing {

namespace {

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text has to be copied out before the BIO is
  // freed.
  const long length = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificate TestCertificate::make(const std::string& commonName) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                     &EVP_PKEY_CTX_free);
  EVP_PKEY* rawKey = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(context.get(), "P-256") != 1 || EVP_PKEY_generate(context.get(), &rawKey) != 1) {
    throw std::runtime_error("key generation failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits eight bytes as a positive DER integer; a first byte of
  // 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(certificate.get()));
  BN_free(serialNumber);
  // Valid from an hour ago, which tolerates a peer whose clock runs a little behind, until seven
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // Issuer equal to subject makes it self-signed. The name is copied, so the common name must
  // already be in it.
  X509_set_issuer_name(certificate.get(), name);
  in_addr v4{};
  const std::string san = (inet_pton(AF_INET, commonName.c_str(), &v4) == 1 ? "IP:" : "DNS:") + commonName;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes after the last change, since the signature covers the fields and the extension
  // set above.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");

  TestCertificate out;
  std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new(BIO_s_mem()), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(certificateBio.get(), certificate.get());
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.certificatePEM = bioText(certificateBio.get());
  out.keyPEM = bioText(keyBio.get());
  // The first call only measures. The second writes and moves its pointer past the end, hence the
  // separate p.
  const int length = i2d_X509(certificate.get(), nullptr);
  out.der.resize(static_cast<size_t>(length));
  unsigned char* p = out.der.data();
  i2d_X509(certificate.get(), &p);
  return out;
}

CertificateFingerprint TestCertificate::fingerprint() const {
  CertificateFingerprint digest{};
  unsigned int length = 0;
  // SHA-256 writes 32 bytes, so CertificateFingerprint must have room for at least that many.
  EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

bool TestCertificate::writeFiles(const std::string& certificatePath, const std::string& keyPath) const {
  std::ofstream c(certificatePath, std::ios::binary | std::ios::trunc);
  c << certificatePEM;
  std::ofstream k(keyPath, std::ios::binary | std::ios::trunc);
  k << keyPEM;
  return static_cast<bool>(c) && static_cast<bool>(k);
}

}  // namespace corvane::vnc::testing
