// Helpers shared by the unit tests: fixture files at the device locations (the tests run in
// the sandbox, where those locations are private temporary directories), encrypted fixtures
// made with the openssl command line, and running a test under another process name.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tavix_test {

// The build's document key and default customer key, and a further customer key for fixtures.
extern const char kDocumentKey[17];
extern const char kDefaultCustomerKey[17];
extern const char kCustomerKey[17];
// The fixed initialisation vector of every encrypted file, as hexadecimal digits.
extern const char kIvHex[];

// Writes `content` to `path` (creating missing directories), then sets `mode`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
void RemoveFile(const std::string& path);

// Encrypts `plaintext` with `openssl enc -aes-128-cbc` under the first 16 bytes of `key` (a
// shorter key is padded with zero bytes) and the fixed IV, writing `path`. Fails the test on
// error.
void WriteEncryptedFile(const std::string& path, const std::string& plaintext, const std::string& key,
                        mode_t mode = 0644);

// Writes `text` at `path` as it stands, or encrypted under the document key when `encrypted`.
void WriteDocumentFile(const std::string& path, const std::string& text, bool encrypted);

// Runs a shell command, returning its exit status.
int Shell(const std::string& command);

// The number of descriptors this process has open (counted in /proc/self/fd, with the one that
// counts them and the "." and ".." entries); -1 when they cannot be counted.
int OpenDescriptors();

// Runs the current test in a process whose name (the first argument of its command line) is
// `name`. Returns true when this process already has that name: the test goes on. Otherwise it
// runs the test binary again under that name, filtered to the current test, waits for it, fails
// the test when the child failed and returns false: the caller then returns at once. Use it
// first in a test, through TAVIX_RUN_AS_PROCESS. When TAVIX_TEST_EMULATOR holds a qemu-user
// command line (ctest sets it for a cross build's tests), that emulator runs the binary again.
bool RunAsProcessName(const std::string& name);
#define TAVIX_RUN_AS_PROCESS(name) \
  if (!::tavix_test::RunAsProcessName(name)) return

// A schema whose one element is `root`, with any content, unchecked.
std::string PermissiveSchema(const char* root);

// A small complete installation: a common document (user table /data/tables, priority black list
// com.blocked.app), a main document with the version `svnVersion` that lists com.main.app, a
// customer document with state 2 that lists com.customer.app, battery thresholds 30, 20 and 10,
// a battery capacity of 50, and the data directories of com.main.app, com.customer.app and
// com.other.app.
void WriteSmallInstallation(int svnVersion);

// What running `work` in a forked child process cost: whether it returned true, the seconds it
// took and the child's peak resident memory in KiB (which starts from this process's size at
// the fork). A child that crashed or was killed counts as `passed` false.
struct ChildCost {
  bool passed = false;
  double seconds = 0;
  long peakKib = 0;
};
ChildCost MeasureInChild(const std::function<bool()>& work);

// False where time and memory are not the library's own: under a sanitizer, whose runtime adds
// to both, and under an emulator, whose own memory counts in the peak.
bool CostIsMeasurable();

// Path of a file in the source tree.
std::string SourcePath(const std::string& relative);

}  // namespace tavix_test
