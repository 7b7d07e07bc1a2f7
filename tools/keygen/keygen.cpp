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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/opener/key_fingerprint.h"
#include "tools/openssl_holders.h"
#include "tools/result.h"

namespace {

using quillmar::BioPtr;
using quillmar::keyFingerprint;
using quillmar::PkeyCtxPtr;
using quillmar::PkeyPtr;
namespace fs = std::filesystem;

constexpr int kRsaBits = 1024;
constexpr std::size_t kPublicKeyDerBytes = 162;
constexpr std::size_t kIvChars = 16;
constexpr char kIvAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct KeyFiles {
  std::string privatePem;
  std::string publicText;
  std::string ivText;
  std::string fingerprint;  // as the opener names the pair
};

int fail(const std::string& message) {
  std::fprintf(stderr, "quillmar-keygen: %s\n", message.c_str());
  return 1;
}

struct Options {
  std::string dir;
  bool force = false;
};

const quillmar::ToolInfo kTool{
    "quillmar-keygen",
    "make a key pair for the library and the receiving side",
    "--out DIR [--force]",
    {"Makes an RSA 1024-bit key pair and an IV text, and writes private.pem (mode 0600), "
     "public.txt and iv.txt into DIR, making DIR and its missing parents (mode 0700). It "
     "prints the CMake options that build the library for the pair and the pair's "
     "fingerprint, which the receiving tools print for the pairs they load.",
     "It overwrites nothing, and refuses a DIR inside a git work tree, where a private key "
     "is one commit away from being public, unless --force is given.",
     "The guide is in /usr/share/doc/quillmar/receiving.md."},
    {{0, "the pair was written"},
     {1, "it could not be made or written (nothing is left behind)"},
     {2, "misuse, or DIR inside a git work tree without --force"}},
    nullptr,
    nullptr,
    "quillmar-open(1), quillmar-open-worker(1)"};

const std::vector<quillmar::OptionRow<Options>> kRows = {
    {{"--out", 0, quillmar::OptionKind::kText, "DIR", 0, 0, nullptr,
      "the folder for the pair; made when missing"},
     [](Options& o, const quillmar::OptionValue& v) { o.dir = v.text; }},
    {{"--force", 0, quillmar::OptionKind::kFlag, nullptr, 0, 0, nullptr,
      "write the pair even inside a git work tree"},
     [](Options& o, const quillmar::OptionValue&) { o.force = true; }},
};

int usageError(const std::string& message) { return quillmar::usageError(kTool, message); }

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

quillmar::Result<KeyFiles> makeKeyFiles() {
  KeyFiles files;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &generated) != 1) {
    return quillmar::fail("cannot make an RSA key: " + opensslError());
  }
  PkeyPtr key(generated);

  unsigned char* der = nullptr;
  const int derLength = i2d_PUBKEY(key.get(), &der);
  if (derLength != static_cast<int>(kPublicKeyDerBytes)) {
    OPENSSL_free(der);
    return quillmar::fail("unexpected public key encoding: " + opensslError());
  }
  std::vector<unsigned char> base64(4 * ((kPublicKeyDerBytes + 2) / 3) + 1);
  const int base64Length = EVP_EncodeBlock(base64.data(), der, derLength);
  files.fingerprint = keyFingerprint(der, static_cast<std::size_t>(derLength));
  OPENSSL_free(der);
  files.publicText.assign(reinterpret_cast<char*>(base64.data()),
                          static_cast<std::size_t>(base64Length));

  BioPtr pem(BIO_new(BIO_s_mem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return quillmar::fail("cannot write the private key: " + opensslError());
  }
  char* pemData = nullptr;
  const long pemLength = BIO_get_mem_data(pem.get(), &pemData);
  files.privatePem.assign(pemData, static_cast<std::size_t>(pemLength));

  if (!randomIvText(&files.ivText)) {
    return quillmar::fail("cannot draw the IV text: " + opensslError());
  }
  return files;
}

// Creates path with the content; never replaces an existing file.
quillmar::Result<> writeNewFile(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return quillmar::fail(path + ": " + std::strerror(errno));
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
  if (ok) return {};
  ::unlink(path.c_str());
  return quillmar::fail(path + ": " + std::strerror(savedErrno));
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

quillmar::EarlyExit parseArguments(int argc, char** argv, Options* options) {
  if (const auto exit = quillmar::parseCommandLine(kTool, kRows, argc, argv, options)) return exit;
  if (options->dir.empty()) return usageError("--out DIR is required");
  return std::nullopt;
}

// The git work tree dir would be in: a folder on the way up that holds .git
// (a folder, or a file for a linked work tree). Empty when there is none.
std::string gitWorkTree(const std::string& dir) {
  std::error_code ec;
  fs::path path = fs::absolute(dir, ec).lexically_normal();
  if (ec) return {};
  for (; !path.empty(); path = path.parent_path()) {
    if (fs::exists(path / ".git", ec)) return path.string();
    if (path == path.root_path()) break;
  }
  return {};
}

// Makes the missing folders of dir, mode 0700: a key folder is no one
// else's business. *topMade is the topmost folder it made (empty when none),
// for a failure to take away.
quillmar::Result<> makeFolders(const std::string& dir, std::string* topMade) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path path = fs::absolute(dir, ec).lexically_normal();
       !path.empty() && !fs::exists(path, ec); path = path.parent_path()) {
    missing.push_back(path);
    if (path == path.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return quillmar::fail(it->string() + ": " + std::strerror(errno));
    }
    if (topMade->empty()) *topMade = it->string();
  }
  return {};
}

// Makes dir and its missing parents (*topMade: the first one made) and
// checks that none of the outputs exist yet.
quillmar::Result<> prepareDirectory(const std::string& dir, std::string* topMade) {
  quillmar::Result<> made = makeFolders(dir, topMade);
  if (!made) return made;
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return quillmar::fail(dir + ": not a directory");
  }
  for (const Output& output : kOutputs) {
    const std::string path = dir + "/" + output.name;
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
      return quillmar::fail(path + " already exists; not overwriting anything");
    }
  }
  return {};
}

void removeFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) ::unlink(path.c_str());
}

// Writes every output, or none: a failure removes those already written.
quillmar::Result<> writeOutputs(const std::string& dir, const KeyFiles& files,
                                std::vector<std::string>* written) {
  for (const Output& output : kOutputs) {
    const std::string path = dir + "/" + output.name;
    // Each file holds the value alone and one line break.
    quillmar::Result<> wrote = writeNewFile(path, files.*output.content + "\n", output.mode);
    if (!wrote) {
      removeFiles(*written);
      return wrote;
    }
    written->push_back(path);
  }
  return {};
}

std::string optionsText(const std::string& dir, const KeyFiles& files) {
  return "quillmar-keygen: wrote " + dir + "/private.pem (keep it secret), " + dir +
         "/public.txt and " + dir + "/iv.txt\n" + "The pair's fingerprint: " + files.fingerprint +
         "\n" + "Build the library for this key with the CMake options:\n" +
         "-DQUILLMAR_PUBLIC_KEY_TEXT=" + files.publicText + " -DQUILLMAR_IV_TEXT=" + files.ivText +
         "\n";
}

// The folders this run made, from dir up to the first one made, go again.
void removeMadeFolders(const std::string& dir, const std::string& topMade) {
  if (topMade.empty()) return;
  std::error_code ec;
  for (fs::path path = fs::absolute(dir, ec).lexically_normal(); !path.empty();
       path = path.parent_path()) {
    if (::rmdir(path.c_str()) != 0 || path == fs::path(topMade)) return;
  }
}

int run(int argc, char** argv) {
  Options options;
  if (const auto exit = parseArguments(argc, argv, &options)) return *exit;
  const std::string& dir = options.dir;
  const std::string workTree = gitWorkTree(dir);
  if (!workTree.empty() && !options.force) {
    return usageError(dir + " is inside the git work tree " + workTree +
                      ": keep private keys out of a checkout (or give --force)");
  }

  std::string topMade;
  const quillmar::Result<> prepared = prepareDirectory(dir, &topMade);
  if (!prepared) {
    removeMadeFolders(dir, topMade);
    return fail(prepared.error());
  }
  auto failAndTidy = [&](const std::string& message) {
    removeMadeFolders(dir, topMade);
    return fail(message);
  };
  quillmar::Result<KeyFiles> made = makeKeyFiles();
  if (!made) return failAndTidy(made.error());
  KeyFiles& files = *made;
  std::vector<std::string> written;
  const quillmar::Result<> wrote = writeOutputs(dir, files, &written);
  OPENSSL_cleanse(files.privatePem.data(), files.privatePem.size());
  if (!wrote) return failAndTidy(wrote.error());

  // Keys whose options never reached the user are of no use: they go too.
  const std::string text = optionsText(dir, files);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    const int savedErrno = errno;
    removeFiles(written);
    return failAndTidy("cannot write the options to standard output: " +
                       std::string(std::strerror(savedErrno)) + "; the key files are removed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
