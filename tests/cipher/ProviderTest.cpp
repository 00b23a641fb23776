// SPDX-License-Identifier: GPL-3.0-or-later
// The provider layer against the reference providers' vectors.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "sealvane/csp/WinCrypt.h"
#include "support/Vectors.h"

namespace sealvane::csp {
namespace {

using test::Bytes;
using test::FromHex;
using test::Json;
using test::Pattern;
using test::ToHex;

using Prov = ProvHandle;
using Key = KeyHandle;

HCRYPTPROV Verify(const std::string& provider) {
  HCRYPTPROV h = 0;
  EXPECT_TRUE(CryptAcquireContextA(&h, nullptr, test::ProviderNameOf(provider), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
      << std::hex << GetLastError();
  return h;
}

// Derives the password key; returns 0 and leaves the error on failure.
HCRYPTKEY Derive(HCRYPTPROV prov, const std::string& password, ALG_ID alg, DWORD flags) {
  HCRYPTHASH hash = 0;
  EXPECT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(password.data()), static_cast<DWORD>(password.size()), 0));
  HCRYPTKEY key = 0;
  const BOOL ok = CryptDeriveKey(prov, alg, hash, flags, &key);
  const DWORD error = GetLastError();
  CryptDestroyHash(hash);
  SetLastError(error);
  return ok ? key : 0;
}

// Encrypts in the vectors' pieces: all but the last with Final false.
Bytes EncryptPieces(HCRYPTKEY key, const Bytes& plain, const std::vector<std::size_t>& pieces) {
  Bytes out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    Bytes buf(plain.begin() + static_cast<std::ptrdiff_t>(at), plain.begin() + static_cast<std::ptrdiff_t>(at + pieces[i]));
    buf.resize(pieces[i] + 8);
    DWORD len = static_cast<DWORD>(pieces[i]);
    EXPECT_TRUE(CryptEncrypt(key, 0, last, 0, buf.data(), &len, static_cast<DWORD>(buf.size()))) << std::hex << GetLastError();
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    at += pieces[i];
  }
  return out;
}

// Decrypts in the same pieces (ciphertext lengths); false when the final
// block fails, with the error left.
bool DecryptPieces(HCRYPTKEY key, const Bytes& cipher, const std::vector<std::size_t>& pieces, Bytes& plain) {
  plain.clear();
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const std::size_t n = last ? cipher.size() - at : pieces[i];
    Bytes buf(cipher.begin() + static_cast<std::ptrdiff_t>(at), cipher.begin() + static_cast<std::ptrdiff_t>(at + n));
    DWORD len = static_cast<DWORD>(n);
    if (!CryptDecrypt(key, 0, last, 0, buf.data(), &len)) return false;
    plain.insert(plain.end(), buf.begin(), buf.begin() + len);
    at += n;
  }
  return true;
}

std::vector<std::size_t> Pieces(const Json& v, std::size_t total) {
  if (v.contains("chunks") && v["chunks"].is_array()) return v["chunks"].get<std::vector<std::size_t>>();
  return {total};
}

// Imports the fixture's certificate and key into "MY"; returns the handle of
// a context on its container under `provider`.
HCRYPTPROV FixtureContainer(const char* provider) {
  BYTE thumb[20];
  EXPECT_TRUE(ImportPfx(test::ReadFixture("capi/capi_fixture.pfx"), "fixture-pass", "MY", thumb)) << std::hex << GetLastError();
  HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
  const CRYPT_HASH_BLOB blob {20, thumb};
  PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, 0);
  EXPECT_NE(cert, 0u);
  HCRYPTPROV keyProv = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &keyProv, &spec, &callerFree));
  char container[260];
  DWORD size = sizeof(container);
  EXPECT_TRUE(CryptGetProvParam(keyProv, PP_CONTAINER, reinterpret_cast<BYTE*>(container), &size, 0));
  CryptReleaseContext(keyProv, 0);
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextA(&prov, container, provider, PROV_RSA_FULL, 0));
  return prov;
}

TEST(ProviderVectors, Sha1) {
  Prov prov;
  prov.h = Verify("base");
  for (const Json& v : test::VectorsOfKind("sha1")) {
    const Bytes input = FromHex(v["input_hex"]);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov.h, CALG_SHA1, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, input.data(), static_cast<DWORD>(input.size()), 0));
    BYTE digest[20];
    DWORD size = sizeof(digest);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0));
    EXPECT_EQ(ToHex(digest, 20), v["sha1"].get<std::string>());
    EXPECT_FALSE(CryptHashData(hash, input.data(), 1, 0)) << "a finished hash takes no more data";
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    CryptDestroyHash(hash);
  }
}

TEST(ProviderVectors, DerivedKeysMatchAndOutOfRangeOnesAreRefused) {
  for (const Json& v : test::VectorsOfKind("derive_key")) {
    SCOPED_TRACE(v["provider"].get<std::string>() + " " + v["cipher"].get<std::string>());
    Prov prov;
    prov.h = Verify(v["provider"]);
    const DWORD flags = test::HexNumber(v["flags"]);
    Key key;
    key.h = Derive(prov.h, v["password"], test::HexNumber(v["alg_id"]), flags | CRYPT_EXPORTABLE);
    if (!v["ok"].get<bool>()) {
      EXPECT_EQ(key.h, 0u);
      EXPECT_EQ(GetLastError(), test::HexNumber(v["error"]));
      continue;
    }
    ASSERT_NE(key.h, 0u);
    BYTE blob[64];
    DWORD size = sizeof(blob);
    ASSERT_TRUE(CryptExportKey(key.h, 0, PLAINTEXTKEYBLOB, 0, blob, &size));
    EXPECT_EQ(ToHex(blob, size), v["exportable_twin_plaintextkeyblob"].get<std::string>());
    DWORD value = 0, valueSize = 4;
    ASSERT_TRUE(CryptGetKeyParam(key.h, KP_KEYLEN, reinterpret_cast<BYTE*>(&value), &valueSize, 0));
    EXPECT_EQ(value, v["kp_keylen"].get<DWORD>());
    BYTE salt[16];
    DWORD saltSize = sizeof(salt);
    if (v.contains("kp_salt_len") && v["kp_salt_len"].is_number()) {
      ASSERT_TRUE(CryptGetKeyParam(key.h, KP_SALT, salt, &saltSize, 0));
      EXPECT_EQ(ToHex(salt, saltSize), v["kp_salt"].get<std::string>());
    } else if (v.contains("kp_salt_error") && v["kp_salt_error"].is_string()) {
      EXPECT_FALSE(CryptGetKeyParam(key.h, KP_SALT, salt, &saltSize, 0));
      EXPECT_EQ(GetLastError(), test::HexNumber(v["kp_salt_error"]));
    }
  }
}

TEST(ProviderVectors, PasswordEncryptionIsByteIdentical) {
  int checked = 0;
  for (const Json& v : test::VectorsOfKind("password_encrypt")) {
    SCOPED_TRACE(v["provider"].get<std::string>() + " " + v["cipher"].get<std::string>() + " " +
                 std::to_string(v["plaintext_len"].get<int>()));
    Prov prov;
    prov.h = Verify(v["provider"]);
    Key key;
    key.h = Derive(prov.h, v["password"], test::HexNumber(v["alg_id"]), test::HexNumber(v["flags"]));
    if (!v["ok"].get<bool>()) {
      EXPECT_EQ(key.h, 0u);
      EXPECT_EQ(GetLastError(), test::HexNumber(v["error"]));
      continue;
    }
    ASSERT_NE(key.h, 0u);
    const std::size_t n = v["plaintext_len"];
    const Bytes plain = Pattern(n);
    const Bytes cipher = EncryptPieces(key.h, plain, Pieces(v, n));
    EXPECT_EQ(ToHex(cipher), v["ciphertext"].get<std::string>());
    Bytes back;
    ASSERT_TRUE(DecryptPieces(key.h, cipher, Pieces(v, n), back));
    EXPECT_EQ(back, plain);
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

TEST(ProviderVectors, WrongPasswordsFailOnTheFinalBlock) {
  for (const Json& v : test::VectorsOfKind("wrong_password_decrypt")) {
    Prov prov;
    prov.h = Verify(v["provider"]);
    Key key;
    key.h = Derive(prov.h, v["decrypt_password"], test::HexNumber(v["alg_id"]), test::HexNumber(v["flags"]));
    ASSERT_NE(key.h, 0u);
    const Bytes cipher = FromHex(v["ciphertext"]);
    Bytes plain;
    EXPECT_FALSE(DecryptPieces(key.h, cipher, Pieces(v, cipher.size()), plain));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  }
}

TEST(ProviderVectors, SaltVariantsOfFortyBitKeys) {
  for (const Json& v : test::VectorsOfKind("derive_key_variant")) {
    SCOPED_TRACE(v["provider"].get<std::string>() + " " + v["extra_flag"].get<std::string>());
    Prov prov;
    prov.h = Verify(v["provider"]);
    Key key;
    key.h = Derive(prov.h, v["password"], test::HexNumber(v["alg_id"]), test::HexNumber(v["flags"]));
    ASSERT_NE(key.h, 0u);
    EXPECT_EQ(ToHex(EncryptPieces(key.h, Pattern(13), {13})), v["ciphertext"].get<std::string>());
  }
}

TEST(ProviderVectors, ReferenceSimpleBlobsUnwrapInTheFixtureContainer) {
  int unwrapped = 0;
  for (const char* kind : {"wrap_known_key", "wrap_generated_key_zero_salt", "wrap_generated_key"}) {
    for (const Json& v : test::VectorsOfKind(kind)) {
      if (!v.contains("simpleblob") || v["simpleblob"].is_null()) continue;
      // Generated 40-bit RC2 keys under the reference implementation carry a
      // random salt that no SIMPLEBLOB transports: those lines cannot unwrap
      // anywhere, as their own record says.
      if (!v.value("container_unwrap_decrypt_13_matches_plaintext", false)) continue;
      SCOPED_TRACE(std::string(kind) + " " + v["provider"].get<std::string>() + " " + v["cipher"].get<std::string>());
      Prov prov;
      prov.h = FixtureContainer(test::ProviderNameOf(v["provider"]));
      const Bytes blob = FromHex(v["simpleblob"]);
      Key key;
      ASSERT_TRUE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key.h)) << std::hex << GetLastError();
      Bytes plain;
      ASSERT_TRUE(DecryptPieces(key.h, FromHex(v["ciphertext13"]), {16}, plain));
      EXPECT_EQ(plain, Pattern(13));
      ASSERT_TRUE(DecryptPieces(key.h, FromHex(v["ciphertext_stream"]), {4096, 104}, plain));
      EXPECT_EQ(plain, Pattern(4196));
      ++unwrapped;
    }
  }
  EXPECT_GE(unwrapped, 14);
}

TEST(ProviderVectors, CrossProviderUnwrapFollowsTheBaseProvidersLimits) {
  for (const Json& v : test::VectorsOfKind("wrap_cross_provider")) {
    SCOPED_TRACE(v["made_on"].get<std::string>() + "->" + v["imported_on"].get<std::string>() + " " +
                 v["cipher"].get<std::string>());
    Prov prov;
    prov.h = FixtureContainer(test::ProviderNameOf(v["imported_on"]));
    const Bytes blob = FromHex(v["simpleblob"]);
    Key key;
    const BOOL imported = CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key.h);
    ASSERT_EQ(imported == TRUE, v["cross_import_ok"].get<bool>());
    if (!imported) {
      EXPECT_EQ(GetLastError(), test::HexNumber(v["cross_import_error"]));
      continue;
    }
    // The ciphertexts are the source line's: find them.
    for (const Json& source : test::VectorsOfKind("wrap_known_key")) {
      if (source.value("simpleblob", Json()) != v["simpleblob"]) continue;
      Bytes plain;
      const bool ok = DecryptPieces(key.h, FromHex(source["ciphertext13"]), {16}, plain) && plain == Pattern(13);
      EXPECT_EQ(ok, v.value("cross_decrypt_13_matches_plaintext", false));
    }
  }
}

TEST(ProviderVectors, OurSimpleBlobsOpenWithPlainRsa) {
  // Wrap under the fixture certificate's public key, then unwrap without the
  // provider layer: reverse the bytes and decrypt with OpenSSL.
  const Bytes certDer = test::ReadFixture("capi/cert.der");
  HCERTSTORE store = CertOpenSystemStoreA(0, "AddressBook");
  PCCERT_CONTEXT cert = 0;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, certDer.data(), static_cast<DWORD>(certDer.size()),
                                               CERT_STORE_ADD_NEW, &cert));
  std::vector<BYTE> spki;
  ASSERT_TRUE(CertGetPublicKeyInfo(cert, spki));

  FILE* pem = std::fopen(test::FixturePath("capi/rsa_private_pkcs8.pem").c_str(), "r");
  ASSERT_NE(pem, nullptr);
  EVP_PKEY* privateKey = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
  std::fclose(pem);
  ASSERT_NE(privateKey, nullptr);

  for (const auto& [alg, flags, provider] : std::vector<std::tuple<ALG_ID, DWORD, const char*>> {
           {CALG_RC2, 0x00280000, "base"}, {CALG_DES, 0, "base"}, {CALG_RC2, 0x00800000, "enhanced"},
           {CALG_3DES, 0, "enhanced"}}) {
    Prov prov;
    prov.h = Verify(provider);
    Key pub, session;
    const CERT_PUBLIC_KEY_INFO info {spki.data(), static_cast<DWORD>(spki.size())};
    ASSERT_TRUE(CryptImportPublicKeyInfo(prov.h, X509_ASN_ENCODING, &info, &pub.h));
    ASSERT_TRUE(CryptGenKey(prov.h, alg, flags | CRYPT_EXPORTABLE, &session.h));
    BYTE blob[2060];
    DWORD size = sizeof(blob);
    ASSERT_TRUE(CryptExportKey(session.h, pub.h, SIMPLEBLOB, 0, blob, &size));
    ASSERT_EQ(size, 140u);
    EXPECT_EQ(ToHex(blob, 4), "01020000");
    EXPECT_EQ(blob[4] | (blob[5] << 8), static_cast<int>(alg));
    EXPECT_EQ(ToHex(blob + 8, 4), "00a40000");
    Bytes wrapped(blob + 12, blob + size);
    std::reverse(wrapped.begin(), wrapped.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    BYTE keyBytes[128];
    std::size_t keyLen = sizeof(keyBytes);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, keyBytes, &keyLen, wrapped.data(), wrapped.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    BYTE plainBlob[64];
    DWORD plainSize = sizeof(plainBlob);
    ASSERT_TRUE(CryptExportKey(session.h, 0, PLAINTEXTKEYBLOB, 0, plainBlob, &plainSize));
    EXPECT_EQ(ToHex(keyBytes, keyLen), ToHex(plainBlob + 12, plainSize - 12));

    // The key a generated 40-bit RC2 key carries is keyed with a zero salt:
    // an importer that knows only the five bytes decrypts the same data.
    const Bytes cipher = EncryptPieces(session.h, Pattern(13), {13});
    Key reimported;
    ASSERT_TRUE(CryptImportKey(prov.h, plainBlob, plainSize, 0, 0, &reimported.h));
    Bytes plain;
    ASSERT_TRUE(DecryptPieces(reimported.h, cipher, {cipher.size()}, plain));
    EXPECT_EQ(plain, Pattern(13));
  }
  EVP_PKEY_free(privateKey);
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
}

TEST(ProviderVectors, CertificatePublicKeyAndNames) {
  const Json v = test::VectorsOfKind("certificate").at(0);
  const Bytes der = FromHex(v["der"]);
  HCERTSTORE store = CertOpenSystemStoreA(0, "AddressBook");
  PCCERT_CONTEXT cert = 0;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &cert));
  BYTE thumb[20];
  DWORD size = sizeof(thumb);
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, thumb, &size));
  EXPECT_EQ(ToHex(thumb, 20), v["sha1_thumbprint"].get<std::string>());
  char name[256];
  EXPECT_EQ(CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name)), 10u);
  EXPECT_STREQ(name, "Test User");
  CertGetNameStringA(cert, CERT_NAME_EMAIL_TYPE, 0, nullptr, name, sizeof(name));
  EXPECT_STREQ(name, "test@example.com");
  EXPECT_EQ(CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 5), 5u);
  EXPECT_STREQ(name, "Test");

  std::vector<BYTE> spki;
  ASSERT_TRUE(CertGetPublicKeyInfo(cert, spki));
  Prov prov;
  prov.h = Verify("base");
  Key pub;
  const CERT_PUBLIC_KEY_INFO info {spki.data(), static_cast<DWORD>(spki.size())};
  ASSERT_TRUE(CryptImportPublicKeyInfo(prov.h, X509_ASN_ENCODING, &info, &pub.h));
  BYTE blob[512];
  size = sizeof(blob);
  ASSERT_TRUE(CryptExportKey(pub.h, 0, PUBLICKEYBLOB, 0, blob, &size));
  EXPECT_EQ(ToHex(blob, size), ToHex(test::ReadFixture("capi/rsa_publickeyblob.bin")));

  // No key provider information: no key spec, no private key.
  DWORD spec = 0, specSize = 4;
  EXPECT_FALSE(CertGetCertificateContextProperty(cert, CERT_KEY_SPEC_PROP_ID, &spec, &specSize));
  HCRYPTPROV keyProv = 0;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &keyProv, &spec, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
}

TEST(ProviderContainers, ErrorsOfTheReferenceProviders) {
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(CryptAcquireContextA(&prov, "no-such-container", MS_DEF_PROV_A, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(CryptAcquireContextA(&prov, "fresh", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTPROV again = 0;
  EXPECT_FALSE(CryptAcquireContextA(&again, "fresh", MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);

  // A key pair made under Base is seen under Enhanced at once.
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0x04000000 | CRYPT_EXPORTABLE, &key));
  ASSERT_TRUE(CryptAcquireContextA(&again, "fresh", MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0));
  HCRYPTKEY seen = 0;
  ASSERT_TRUE(CryptGetUserKey(again, AT_KEYEXCHANGE, &seen));
  DWORD bits = 0, size = 4;
  ASSERT_TRUE(CryptGetKeyParam(seen, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
  EXPECT_EQ(bits, 1024u);
  char name[64];
  size = sizeof(name);
  ASSERT_TRUE(CryptGetProvParam(again, PP_NAME, reinterpret_cast<BYTE*>(name), &size, 0));
  EXPECT_STREQ(name, MS_ENHANCED_PROV_A);
  size = 3;
  EXPECT_FALSE(CryptGetProvParam(again, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &size, 0));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA_CODE);
  EXPECT_EQ(size, 6u);
  CryptDestroyKey(seen);
  CryptDestroyKey(key);
  CryptReleaseContext(again, 0);
  CryptReleaseContext(prov, 0);

  EXPECT_FALSE(CryptAcquireContextA(&prov, "../escape", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
  EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, "Some Other Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
}

TEST(ProviderContainers, DamagedContainerFileIsAFailureWithACode) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "damaged", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  CryptReleaseContext(prov, 0);
  FILE* f = std::fopen((std::string(std::getenv("SEALVANE_HOME")) + "/keys/damaged.key").c_str(), "w");
  std::fputs("-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n", f);
  std::fclose(f);
  ASSERT_TRUE(CryptAcquireContextA(&prov, "damaged", MS_DEF_PROV_A, PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  CryptReleaseContext(prov, 0);
}

TEST(ProviderSwitch, ProvidersCanBeSwitchedOffPerMachine) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(SetProviderInstalled(MS_ENHANCED_PROV_A, false));
  EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(prov, 0);
  ASSERT_TRUE(SetProviderInstalled(MS_ENHANCED_PROV_A, true));
  ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(prov, 0);
}

TEST(ProviderBlocks, LengthsBuffersAndHandlesAreChecked) {
  Prov prov;
  prov.h = Verify("enhanced");
  Key key;
  key.h = Derive(prov.h, "pw", CALG_3DES, 0);
  ASSERT_NE(key.h, 0u);
  BYTE buf[32] = {};
  DWORD len = 12;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, FALSE, 0, buf, &len, sizeof(buf)));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA) << "a piece that is not final is whole blocks";
  len = 16;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, TRUE, 0, buf, &len, 16));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA_CODE);
  EXPECT_EQ(len, 24u) << "the size needed is reported";
  len = 13;
  EXPECT_TRUE(CryptEncrypt(key.h, 0, TRUE, 0, nullptr, &len, 0));
  EXPECT_EQ(len, 16u);
  len = 12;
  EXPECT_FALSE(CryptDecrypt(key.h, 0, TRUE, 0, buf, &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  len = 0;
  EXPECT_FALSE(CryptDecrypt(key.h, 0, TRUE, 0, buf, &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

  // The final block resets the chain: the same key encrypts the same message
  // to the same bytes again.
  const Bytes first = EncryptPieces(key.h, Pattern(20), {8, 12});
  EXPECT_EQ(EncryptPieces(key.h, Pattern(20), {8, 12}), first);

  EXPECT_FALSE(CryptEncrypt(0x12345678, 0, TRUE, 0, buf, &len, sizeof(buf)));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(CryptReleaseContext(0x12345678, 0));
  EXPECT_FALSE(CryptDestroyKey(prov.h)) << "a context handle is no key";

  // Not exportable: a derived key never leaves the provider.
  BYTE blob[64];
  DWORD size = sizeof(blob);
  EXPECT_FALSE(CryptExportKey(key.h, 0, PLAINTEXTKEYBLOB, 0, blob, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);

  // Blobs that lie about their sizes are refused.
  const BYTE shortBlob[] = {8, 2, 0, 0, 2, 0x66, 0, 0, 200, 0, 0, 0, 1, 2, 3};
  HCRYPTKEY imported = 0;
  EXPECT_FALSE(CryptImportKey(prov.h, shortBlob, sizeof(shortBlob), 0, 0, &imported));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  const BYTE unknownAlg[] = {8, 2, 0, 0, 0x99, 0x66, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_FALSE(CryptImportKey(prov.h, unknownAlg, sizeof(unknownAlg), 0, 0, &imported));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST(ProviderStores, EnumerationFindAddAndDelete) {
  HCERTSTORE store = CertOpenSystemStoreA(0, "AddressBook");
  ASSERT_NE(store, 0u);
  EXPECT_EQ(CertEnumCertificatesInStore(store, 0), 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  const Bytes one = test::ReadFixture("sva/certs/recipient1.der");
  const Bytes two = test::ReadFixture("sva/certs/recipient2.der");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, one.data(), static_cast<DWORD>(one.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, two.data(), static_cast<DWORD>(two.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, two.data(), static_cast<DWORD>(two.size()),
                                                CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, junk, sizeof(junk), CERT_STORE_ADD_NEW, nullptr));

  std::vector<std::string> names;
  PCCERT_CONTEXT cert = 0;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != 0) {
    char name[256], email[256];
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
    CertGetNameStringA(cert, CERT_NAME_EMAIL_TYPE, 0, nullptr, email, sizeof(email));
    names.push_back(std::string(name) + "|" + email);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string> {"Recipient One|one@example.org", "Recipient Two|"}));

  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, 0);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(CertDeleteCertificateFromStore(first));
  PCCERT_CONTEXT remaining = CertEnumCertificatesInStore(store, 0);
  ASSERT_NE(remaining, 0u);
  EXPECT_EQ(CertEnumCertificatesInStore(store, remaining), 0u);
  CertCloseStore(store, 0);
  EXPECT_FALSE(CertCloseStore(store, 0)) << "closed twice";
}

}  // namespace
}  // namespace sealvane::csp
