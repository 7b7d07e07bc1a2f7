// quillmar-keygen: makes the two build-time constants of the library and the
// private key that opens what a library built with them seals.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/openssl_holders.h"

namespace {

using quillmar::BioPtr;
using quillmar::PkeyCtxPtr;
using quillmar::PkeyPtr;

constexpr const char* kUsage = "usage: quillmar-keygen --out DIR";
constexpr int kRsaBits = 1024;
constexpr std::size_t kPublicKeyDerBytes = 162;
constexpr std::size_t kIvChars = 16;
constexpr char kIvAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct KeyFiles {
  std::string privatePem;
  std::string publicText;
  std::string ivText;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "quillmar-keygen: %s\n", message.c_str());
  return 1;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillmar-keygen: %s\n%s\n", message.c_str(), kUsage);
  return 2;
}

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Rejection sampling keeps every character equally likely: 248 is the
// largest multiple of 62 that fits in a byte.
bool randomIvText(std::string* iv) {
  constexpr unsigned kAlphabetSize = sizeof kIvAlphabet - 1;
  constexpr unsigned kAccepted = 256 / kAlphabetSize * kAlphabetSize;
  iv->clear();
  while (iv->size() < kIvChars) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    for (unsigned char b : bytes) {
      if (b < kAccepted && iv->size() < kIvChars) iv->push_back(kIvAlphabet[b % kAlphabetSize]);
    }
  }
  return true;
}

bool makeKeyFiles(KeyFiles* files, std::string* error) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &generated) != 1) {
    *error = "cannot make an RSA key: " + opensslError();
    return false;
  }
  PkeyPtr key(generated);

  unsigned char* der = nullptr;
  const int derLength = i2d_PUBKEY(key.get(), &der);
  if (derLength != static_cast<int>(kPublicKeyDerBytes)) {
    OPENSSL_free(der);
    *error = "unexpected public key encoding: " + opensslError();
    return false;
  }
  std::vector<unsigned char> base64(4 * ((kPublicKeyDerBytes + 2) / 3) + 1);
  const int base64Length = EVP_EncodeBlock(base64.data(), der, derLength);
  OPENSSL_free(der);
  files->publicText.assign(reinterpret_cast<char*>(base64.data()),
                           static_cast<std::size_t>(base64Length));

  BioPtr pem(BIO_new(BIO_s_mem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    *error = "cannot write the private key: " + opensslError();
    return false;
  }
  char* pemData = nullptr;
  const long pemLength = BIO_get_mem_data(pem.get(), &pemData);
  files->privatePem.assign(pemData, static_cast<std::size_t>(pemLength));

  if (!randomIvText(&files->ivText)) {
    *error = "cannot draw the IV text: " + opensslError();
    return false;
  }
  return true;
}

// Creates path with the content; never replaces an existing file.
bool writeNewFile(const std::string& path, const std::string& content, mode_t mode,
                  std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    *error = path + ": " + std::strerror(savedErrno);
    ::unlink(path.c_str());
  }
  return ok;
}

// The files written into the output directory.
struct Output {
  const char* name;
  std::string KeyFiles::*content;
  mode_t mode;
};
constexpr Output kOutputs[] = {
    {"private.pem", &KeyFiles::privatePem, 0600},
    {"public.txt", &KeyFiles::publicText, 0644},
    {"iv.txt", &KeyFiles::ivText, 0644},
};

// Returns -1 with dir set when the arguments are good, else the exit status.
int parseArguments(int argc, char** argv, std::string* dir) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    }
    if (arg == "--out" && i + 1 < argc) {
      *dir = argv[++i];
    } else if (arg.rfind("--out=", 0) == 0) {
      *dir = arg.substr(6);
    } else if (arg == "--out") {
      return usageError("--out needs a directory");
    } else {
      return usageError("unexpected argument " + arg);
    }
  }
  if (dir->empty()) return usageError("--out DIR is required");
  return -1;
}

// Makes dir if it is missing (*made says so) and checks that none of the
// outputs exist yet.
bool prepareDirectory(const std::string& dir, bool* made, std::string* error) {
  *made = ::mkdir(dir.c_str(), 0755) == 0;
  if (!*made && errno != EEXIST) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = dir + ": not a directory";
    return false;
  }
  for (const Output& output : kOutputs) {
    const std::string path = dir + "/" + output.name;
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
      *error = path + " already exists; not overwriting anything";
      return false;
    }
  }
  return true;
}

void removeFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) ::unlink(path.c_str());
}

// Writes every output, or none: a failure removes those already written.
bool writeOutputs(const std::string& dir, const KeyFiles& files, std::vector<std::string>* written,
                  std::string* error) {
  for (const Output& output : kOutputs) {
    const std::string path = dir + "/" + output.name;
    // Each file holds the value alone and one line break.
    if (!writeNewFile(path, files.*output.content + "\n", output.mode, error)) {
      removeFiles(*written);
      return false;
    }
    written->push_back(path);
  }
  return true;
}

std::string optionsText(const std::string& dir, const KeyFiles& files) {
  return "quillmar-keygen: wrote " + dir + "/private.pem (keep it secret), " + dir +
         "/public.txt and " + dir + "/iv.txt\n" +
         "Build the library for this key with the CMake options:\n" +
         "-DQUILLMAR_PUBLIC_KEY_TEXT=" + files.publicText + " -DQUILLMAR_IV_TEXT=" + files.ivText +
         "\n";
}

int run(int argc, char** argv) {
  std::string dir;
  const int status = parseArguments(argc, argv, &dir);
  if (status >= 0) return status;

  std::string error;
  bool made = false;
  if (!prepareDirectory(dir, &made, &error)) return fail(error);
  // A folder this run made goes again when nothing is left in it.
  auto failAndTidy = [&](const std::string& message) {
    if (made) ::rmdir(dir.c_str());
    return fail(message);
  };
  KeyFiles files;
  if (!makeKeyFiles(&files, &error)) return failAndTidy(error);
  std::vector<std::string> written;
  const bool wrote = writeOutputs(dir, files, &written, &error);
  OPENSSL_cleanse(files.privatePem.data(), files.privatePem.size());
  if (!wrote) return failAndTidy(error);

  // Keys whose options never reached the user are of no use: they go too.
  const std::string options = optionsText(dir, files);
  if (std::fwrite(options.data(), 1, options.size(), stdout) != options.size() ||
      std::fflush(stdout) != 0) {
    const int savedErrno = errno;
    removeFiles(written);
    return failAndTidy("cannot write the options to standard output: " +
                       std::string(std::strerror(savedErrno)) + "; the key files are removed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
