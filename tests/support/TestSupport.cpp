/*
 * Puts fixture files on disk, and runs work in forked processes for tests that need another
 * process name or a cost measurement. Errors in writing fixtures are reported as googletest
 * failures, not return values, so those helpers belong inside a running test. Encrypted fixtures
 * pass through a temporary plain file and the openssl command run by the shell helper. One forking
 * helper executes the test binary again; the other calls the work directly in the child and gets
 * its peak memory back through a pipe.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "TavixBuildSettings.h"

namespace tavix_test {

// Sixteen characters and the terminating NUL; a longer literal does not compile. The NUL is needed
// where the array is converted to a std::string.
const char kDocumentKey[17] = TAVIX_DOCUMENT_KEY;
const char kDefaultCustomerKey[17] = TAVIX_DEFAULT_CUSTOMER_KEY;
const char kCustomerKey[17] = "CustFixtureKey42";
const char kIvHex[] = "6b0e48d2c7a1f53904e6b8d1a3c2f7e5";

// Creates each prefix in turn: "/a//b" makes "/a", then "/a/b", as empty parts are skipped. The
// mode applies only to directories created here, and the umask can narrow it.
void MakeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdir " << partial << ": " << strerror(errno);
      return;
    }
    partial += "/";
  }
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed assertion leaves only this function; the calling test carries on unless it checks for
  // the failure itself.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // The stream creates the file with default permissions, so the exact mode is set afterwards,
  // free of the umask.
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return std::string();
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  // Follows the shell's convention for signals: a command shell killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriteEncryptedFile(const std::string& path, const std::string& plaintext, const std::string& key, mode_t mode) {
  static const char kHex[] = "0123456789abcdef";
  std::string keyHex;
  // Always yields 32 digits: 'A' (0x41) becomes "41", a missing byte "00", and bytes after the
  // sixteenth are ignored. The unsigned type keeps the shift from giving a negative index for
  // bytes above 127.
  for (size_t i = 0; i < 16; ++i) {
    unsigned char c = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
    keyHex += kHex[c >> 4];
    keyHex += kHex[c & 15];
  }
  char plainPath[] = "/tmp/tavix-plain-XXXXXX";
  int fd = mkstemp(plainPath);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(plaintext.size()), write(fd, plaintext.data(), plaintext.size()));
  close(fd);
  std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  std::string command =
      "openssl enc -aes-128-cbc -K " + keyHex + " -iv " + kIvHex + " -in " + plainPath + " -out '" + path + "'";
  int rc = Shell(command);
  // Removed before the result is checked, so a failed openssl run does not leave the plain text
  // behind.
  unlink(plainPath);
  ASSERT_EQ(0, rc) << command;
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

void WriteDocumentFile(const std::string& path, const std::string& text, bool encrypted) {
  if (encrypted) {
    WriteEncryptedFile(path, text, kDocumentKey);
  } else {
    WriteFile(path, text);
  }
}

// With only descriptors 0, 1 and 2 open this gives 6, so compare two counts instead of reading one
// as an absolute number.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool RunAsProcessName(const std::string& name) {
  std::string cmdline = ReadFile("/proc/self/cmdline");
  std::vector<std::string> args;
  std::string::size_type start = 0;
  // The arguments are NUL-terminated: "test\0-x\0" gives "test" and "-x", with no empty argument
  // after the last NUL.
  while (start < cmdline.size()) {
    std::string::size_type end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // This ends the recursion: the process started below arrives with the wanted name and runs the
  // test body.
  if (!args.empty() && args[0] == name) return true;

  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // Under a qemu-user emulator (a cross build's tests) the test binary cannot be executed
  // directly: the emulator runs it again, with the name as the test's argv[0] (-0) and as the
  // emulator's own, which is what /proc/<pid>/cmdline shows when read by another spelling than
  // /proc/self.
  std::vector<std::string> words;
  if (const char* emulator = getenv("TAVIX_TEST_EMULATOR")) {
    std::stringstream parts(emulator);
    std::string word;
    while (parts >> word) words.push_back(word);
  }
  std::string program = "/proc/self/exe";
  if (!words.empty()) {
    // readlink adds no terminator, so the returned length marks the end of the path.
    char exe[4096] = {};
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length <= 0) {
      ADD_FAILURE() << "readlink /proc/self/exe: " << strerror(errno);
      return false;
    }
    program = words[0];
    words.erase(words.begin());
    words.insert(words.end(), {"-0", name, std::string(exe, static_cast<size_t>(length))});
  }
  // For the emulator command "qemu-arm -L /root" the final arguments are name, -L, /root, -0,
  // name, the binary's path and the filter. Without an emulator they are just name and filter.
  words.insert(words.begin(), name);
  words.push_back(filter);
  std::vector<char*> argv;
  // The pointers are taken once the list is complete, because adding a word could move the
  // strings.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // Writes out pending output so that it appears before the child's.
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    execvp(program.c_str(), argv.data());
    // Reached only when the exec fails; _exit skips the exit handlers copied from the parent.
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed as process " << name;
  return false;
}

// "skip" lets child elements through without declarations. The name goes in unescaped, so it must
// be a plain XML name.
std::string PermissiveSchema(const char* root) {
  return std::string("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='") + root +
         "'><xs:complexType><xs:sequence><xs:any processContents='skip' minOccurs='0' "
         "maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element></xs:schema>";
}

void WriteSmallInstallation(int svnVersion) {
  WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml",
            "<Nimbuslane_common><user_table_path>/data/tables</user_table_path>"
            "<priority_black_list>com.blocked.app</priority_black_list></Nimbuslane_common>");
  WriteFile("/system/etc/tavix/NimbuslaneConfig.xml",
            "<tavix><svn_version>" + std::to_string(svnVersion) +
                "</svn_version><apps><app name='com.main.app'/></apps></tavix>");
  WriteFile("/system/etc/tavix/NimbuslaneCustomerConfig.xml",
            "<client><state>2</state><apps><app name='com.customer.app'/></apps></client>");
  WriteFile("/system/etc/tavix/NimbuslaneAutomaticMode.xml",
            "<TavixPowerLevels><BatteryLevelThreshold><normal_save>30</normal_save><high_save>20</high_save>"
            "<ultra_save>10</ultra_save></BatteryLevelThreshold></TavixPowerLevels>");
  // Above all three battery thresholds written just before.
  WriteFile("/sys/class/power_supply/battery/capacity", "50\n");
  for (const char* app : {"com.main.app", "com.customer.app", "com.other.app"})
    MakeDirs(std::string("/data/user/0/") + app);
}

std::string SourcePath(const std::string& relative) { return std::string(TAVIX_TEST_SOURCE_DIR) + "/" + relative; }

ChildCost MeasureInChild(const std::function<bool()>& work) {
  ChildCost cost;
  int fds[2];
  if (pipe(fds) != 0) return cost;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const bool passed = work();
    struct rusage usage;
    long peak = getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
    ssize_t written = write(fds[1], &peak, sizeof(peak));
    _exit(passed && written == sizeof(peak) ? 0 : 1);
  }
  // The parent must drop its write end, or the read below would wait forever if the child died
  // without reporting.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return cost;
  }
  long peak = -1;
  const bool reported = read(fds[0], &peak, sizeof(peak)) == sizeof(peak);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The time includes the fork and the child's exit as well as the work.
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A report alone is not enough: the exit status carries the work's result, and a child killed
  // before writing gives no report and a peak of -1.
  cost.passed = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  cost.peakKib = peak;
  return cost;
}

// GCC announces sanitizers by macros and Clang through __has_feature, so both are asked. The
// nested condition keeps compilers without __has_feature from having to parse it.
bool CostIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return false;
#endif
#endif
  return getenv("TAVIX_TEST_EMULATOR") == nullptr;
}

}  // namespace tavix_test
