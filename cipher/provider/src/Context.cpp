// SPDX-License-Identifier: GPL-3.0-or-later
// Provider contexts, key containers and random numbers.
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <strings.h>

#include "Internal.h"
#include "sealvane/platform/Environment.h"
#include "sealvane/platform/File.h"
#include "sealvane/platform/FileInfo.h"
#include "sealvane/platform/Pinentry.h"
#include "sealvane/platform/Registry.h"
#include "sealvane/platform/RuntimeError.h"
#include "sealvane/platform/VisibleText.h"

namespace sealvane::csp {

using namespace detail;
namespace reg = sealvane::platform;

namespace {

constexpr const char* kProvidersKey = "Software\\Brennock\\Sealvane\\Cryptography\\Disabled Providers";
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
constexpr DWORD NTE_PROVIDER_DLL_FAIL = 0x8009001D;

bool ProviderDisabled(const char* name) {
  reg::HKEY key = 0;
  if (reg::RegOpenKeyExA(reg::HKEY_LOCAL_MACHINE, kProvidersKey, 0, reg::KEY_QUERY_VALUE, &key) != 0) return false;
  std::uint8_t data[4] = {};
  reg::DWORD size = sizeof(data);
  reg::DWORD type = 0;
  const auto rc = reg::RegQueryValueExA(key, name, nullptr, &type, data, &size);
  reg::RegCloseKey(key);
  return rc == 0 && type == reg::REG_DWORD && (data[0] | data[1] | data[2] | data[3]) != 0;
}

std::string DefaultContainerName() {
  if (auto user = reg::GetEnv("USER"); user && ValidContainerName(*user)) return *user;
  return "default";
}

std::string KeysFolder() {
  try {
    std::string folder = reg::SealvaneHome() + "/keys";
    // Private keys: nobody else may read or write this folder.
    reg::EnsurePrivateFolder(folder);
    return folder;
  } catch (const reg::RuntimeError&) {
    Fail(NTE_BAD_KEYSET);
  }
}

// A private key from PEM text, with the passphrase when it is encrypted.
EVP_PKEY* ReadPem(const SecretString& pem, const std::string* passphrase) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  // Without a passphrase the callback refuses, so nothing ever prompts on a
  // terminal from inside libcrypto.
  return PEM_read_bio_PrivateKey(
      bio.get(), nullptr,
      [](char* buf, int size, int, void* u) -> int {
        const auto* pass = static_cast<const std::string*>(u);
        if (pass == nullptr || pass->size() > static_cast<std::size_t>(size)) return -1;
        std::memcpy(buf, pass->data(), pass->size());
        return static_cast<int>(pass->size());
      },
      const_cast<std::string*>(passphrase));
}

constexpr std::size_t kMaxContainerFile = 1 << 20;

// The question for a protected key's passphrase: whose digital ID, and what
// for. The first line is the program's own words (a graphical pinentry
// would read a first line that looks like markup as markup); the names are
// shown as plain text, control characters made visible.
std::string PassphraseQuestion(const std::string& container, bool again) {
  const std::string owner = detail::ContainerOwner(container);
  std::string text = again ? "The passphrase was wrong. Enter the passphrase of your digital ID"
                           : "Enter the passphrase of your digital ID";
  text += owner.empty() ? " (key container " + container + ")" : ":\n" + platform::VisibleText(owner);
  const std::string& purpose = platform::PromptPurpose::Current();
  if (!purpose.empty()) text += "\n" + platform::VisibleText(purpose);
  return text + ".";
}

}  // namespace

namespace detail {

bool ValidContainerName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string ContainerPath(const std::string& name) { return KeysFolder() + "/" + name + ".key"; }

PkeyPtr ContainerKey(ProvObject& prov) {
  if (prov.verifyContext) Fail(NTE_NO_KEY);
  if (prov.keyLoaded) {
    if (!prov.exchangeKey) Fail(NTE_NO_KEY);
    return prov.exchangeKey;
  }
  const std::string path = ContainerPath(prov.container);
  SecretString pem;
  try {
    platform::ReadSmallFile(path, kMaxContainerFile, [&](std::span<const char> chunk) { pem.append(chunk.data(), chunk.size()); });
  } catch (const platform::RuntimeError& e) {
    if (e.Number() == platform::rt::kFileNotFound) Fail(NTE_BAD_KEYSET);
    Fail(e.Number() == platform::rt::kSubscriptOutOfRange ? NTE_BAD_KEYSET : NTE_FAIL);
  }
  if (pem.empty()) {
    prov.keyLoaded = true;
    Fail(NTE_NO_KEY);
  }
  const bool encrypted = pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != SecretString::npos;
  EVP_PKEY* pkey = nullptr;
  if (!encrypted) {
    pkey = ReadPem(pem, nullptr);
  } else {
    // A user-protected key: ask for its passphrase, three times at most.
    if (prov.silent) Fail(NTE_SILENT_CONTEXT);
    for (int attempt = 0; attempt < 3 && pkey == nullptr; ++attempt) {
      auto pass = platform::PinentryGetPin("Sealvane", PassphraseQuestion(prov.container, attempt > 0), "Passphrase:", false);
      if (!pass) Fail(HRESULT_CANCELLED);
      pkey = ReadPem(pem, &pass->Text());
    }
    if (pkey == nullptr) Fail(NTE_PERM);
  }
  if (pkey == nullptr) Fail(NTE_BAD_KEYSET);
  prov.exchangeKey = WrapPkey(pkey);
  prov.keyLoaded = true;
  return prov.exchangeKey;
}

void StoreContainerKey(ProvObject& prov, const PkeyPtr& key, bool userProtected) {
  std::optional<platform::Passphrase> pass;
  if (userProtected) {
    if (prov.silent) Fail(NTE_SILENT_CONTEXT);
    const std::string& purpose = platform::PromptPurpose::Current();
    pass = platform::PinentryGetPin("Sealvane",
                                    "Choose a passphrase that protects the private key of your new digital ID" +
                                        (purpose.empty() ? std::string() : "\n" + platform::VisibleText(purpose)) +
                                        ".\nIt will be asked for whenever the key is used.",
                                    "Passphrase:", true);
    if (!pass || pass->Text().empty()) Fail(HRESULT_CANCELLED);
  }
  const std::string path = ContainerPath(prov.container);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_secmem()), BIO_free);
  if (!bio) Fail(NTE_NO_MEMORY);
  const bool encoded =
      (pass ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), pass->Text().data(),
                                            static_cast<int>(pass->Text().size()), nullptr, nullptr)
            : PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) == 1;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (!encoded || size <= 0 || data == nullptr) Fail(NTE_FAIL);
  try {
    // The old key stays whole until the new one is complete on disk.
    platform::WriteFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)),
        0600);
  } catch (const platform::RuntimeError&) {
    Fail(NTE_FAIL);
  }
  prov.exchangeKey = key;
  prov.keyLoaded = true;
}

}  // namespace detail

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, const char* szContainer, const char* szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  return Guard([&] {
    if (phProv == nullptr) Fail(ERROR_INVALID_PARAMETER_CODE);
    *phProv = 0;
    auto prov = std::make_shared<ProvObject>();
    const char* name = szProvider == nullptr ? MS_DEF_PROV_A : szProvider;
    if (::strcasecmp(name, MS_DEF_PROV_A) == 0) {
      prov->kind = ProviderKind::Base;
    } else if (::strcasecmp(name, MS_ENHANCED_PROV_A) == 0) {
      prov->kind = ProviderKind::Enhanced;
    } else {
      Fail(NTE_KEYSET_NOT_DEF);
    }
    if (ProviderDisabled(ProviderName(prov->kind))) Fail(NTE_KEYSET_NOT_DEF);
    if (dwProvType != PROV_RSA_FULL) Fail(NTE_PROV_TYPE_NO_MATCH);
    if (!EnsureOpenSsl()) Fail(NTE_PROVIDER_DLL_FAIL);
    if ((dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT)) != 0) {
      Fail(NTE_BAD_FLAGS);
    }
    if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
      prov->verifyContext = true;
      *phProv = AddHandle(prov);
      return;
    }
    prov->verifyContext = false;
    prov->silent = (dwFlags & CRYPT_SILENT) != 0;
    prov->container = (szContainer == nullptr || *szContainer == '\0') ? DefaultContainerName() : szContainer;
    if (!ValidContainerName(prov->container)) Fail(NTE_BAD_KEYSET_PARAM);
    const std::string path = ContainerPath(prov->container);
    if ((dwFlags & CRYPT_DELETEKEYSET) != 0) {
      try {
        platform::RemoveFile(path);
      } catch (const platform::RuntimeError& e) {
        Fail(e.Number() == platform::rt::kFileNotFound ? NTE_BAD_KEYSET : NTE_FAIL);
      }
      return;
    }
    if ((dwFlags & CRYPT_NEWKEYSET) != 0) {
      try {
        platform::CreateExclusive(path, 0600);
      } catch (const platform::RuntimeError& e) {
        Fail(e.Number() == platform::rt::kFileExists ? NTE_EXISTS : NTE_FAIL);
      }
      prov->keyLoaded = true;  // new and empty
    } else if (platform::StatusOf(path).kind == platform::FileKind::Missing) {
      Fail(NTE_BAD_KEYSET);
    }
    *phProv = AddHandle(prov);
  });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return Guard([&] {
    if (dwFlags != 0) Fail(NTE_BAD_FLAGS);
    Get<ProvObject>(hProv, NTE_BAD_UID);
    RemoveHandle(hProv);
  });
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
  return Guard([&] {
    auto prov = Get<ProvObject>(hProv, NTE_BAD_UID);
    std::string value;
    if (dwParam == PP_NAME) {
      value = ProviderName(prov->kind);
    } else if (dwParam == PP_CONTAINER) {
      value = prov->container;
    } else {
      Fail(NTE_BAD_TYPE);
    }
    CopyOut(reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1), pbData, pdwDataLen);
  });
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  return Guard([&] {
    if (phUserKey == nullptr) Fail(ERROR_INVALID_PARAMETER_CODE);
    auto prov = Get<ProvObject>(hProv, NTE_BAD_UID);
    if (dwKeySpec != AT_KEYEXCHANGE) Fail(NTE_NO_KEY);
    auto key = std::make_shared<KeyObject>();
    key->prov = prov;
    key->alg = CALG_RSA_KEYX;
    key->pkey = ContainerKey(*prov);
    key->hasPrivate = true;
    key->keyBits = static_cast<DWORD>(EVP_PKEY_get_bits(key->pkey.get()));
    *phUserKey = AddHandle(key);
  });
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  return Guard([&] {
    Get<ProvObject>(hProv, NTE_BAD_UID);
    if (dwLen == 0) return;
    if (pbBuffer == nullptr) Fail(ERROR_INVALID_PARAMETER_CODE);
    if (RAND_bytes(pbBuffer, static_cast<int>(std::min<DWORD>(dwLen, 0x7FFFFFFF))) != 1) Fail(NTE_FAIL);
  });
}

BOOL SetProviderInstalled(const char* szProvider, bool installed) {
  reg::HKEY key = 0;
  auto rc = reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE, kProvidersKey, 0, nullptr, 0, reg::KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr);
  if (rc != 0) {
    SetLastError(HResultFromWin32(static_cast<DWORD>(rc)));
    return FALSE;
  }
  const std::uint8_t value[4] = {static_cast<std::uint8_t>(installed ? 0 : 1), 0, 0, 0};
  rc = reg::RegSetValueExA(key, szProvider, 0, reg::REG_DWORD, value, sizeof(value));
  reg::RegCloseKey(key);
  if (rc != 0) {
    SetLastError(HResultFromWin32(static_cast<DWORD>(rc)));
    return FALSE;
  }
  return TRUE;
}

}  // namespace sealvane::csp
