// Reading of the Java-written properties files: the control panel's internal file under its
// record lock, and the global, master and per-application files of the user table directory.
#include "JavaApiReader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

// Each runs once, at the next request for a read lock (the reader's lock on the internal file):
// g_beforeReadLock between the reader's finding the file and the grant of its lock,
// g_afterReadLock once the lock is granted, with the reader inside its read; it is given the
// descriptor locked.
std::function<void()> g_beforeReadLock;
std::function<void(int)> g_afterReadLock;

// Forwards to the C library's function of the same symbol.
int forwardFcntl(const char* symbol, int fd, int cmd, va_list args) {
  void* arg = va_arg(args, void*);
  const bool readLock = (cmd == F_SETLK || cmd == F_OFD_SETLK) && arg != nullptr &&
                        static_cast<const struct flock*>(arg)->l_type == F_RDLCK;
  if (readLock && g_beforeReadLock) {
    std::function<void()> hook = std::move(g_beforeReadLock);
    g_beforeReadLock = nullptr;
    hook();
  }
  using Fcntl = int (*)(int, int, ...);
  const Fcntl real = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, symbol));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, cmd, arg);
  if (readLock && result == 0 && g_afterReadLock) {
    const int error = errno;
    std::function<void(int)> hook = std::move(g_afterReadLock);
    g_afterReadLock = nullptr;
    hook(fd);
    errno = error;
  }
  return result;
}

}  // namespace

// The library's record-lock calls, seen by this test binary first. <fcntl.h> calls fcntl by the
// symbol fcntl64 under 64-bit file offsets and __fcntl_time64 under 64-bit time on 32-bit
// systems, so each symbol is defined under its own name.
#define TAVIX_INTERPOSE_FCNTL(function, symbol)                   \
  extern "C" int function(int fd, int cmd, ...) __asm__(symbol); \
  extern "C" int function(int fd, int cmd, ...) {                \
    va_list args;                                                \
    va_start(args, cmd);                                         \
    const int result = forwardFcntl(symbol, fd, cmd, args);      \
    va_end(args);                                                \
    return result;                                               \
  }
TAVIX_INTERPOSE_FCNTL(interposedFcntl, "fcntl")
TAVIX_INTERPOSE_FCNTL(interposedFcntl64, "fcntl64")
TAVIX_INTERPOSE_FCNTL(interposedFcntlTime64, "__fcntl_time64")

namespace {

const char kInternalFile[] = "/data/user/0/com.tavix.power/files/internal_global.properties";
const char kTableDir[] = "/data/tables";
const std::string kGlobalFile = std::string(kTableDir) + "/global.properties";
const std::string kMasterFile = std::string(kTableDir) + "/master.properties";

int CurveId(char letter, int number) { return (letter << 16) | number; }

void InstallCommonConfig(const std::string& tablePath) {
  WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml",
            "<Nimbuslane_common><user_table_path>" + tablePath + "</user_table_path></Nimbuslane_common>");
  MakeDirs(kTableDir);
}

class JavaApiReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallCommonConfig(kTableDir); }
  JavaApiReader reader;
};

struct flock WholeFileLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The lock that stands in the way of another process asking for the write lock on the whole
// internal file (F_GETLK): its type and holder, or F_UNLCK when there is none; l_type -1 when
// the question could not be asked.
struct flock LockSeenByAnotherProcess() {
  struct flock seen = WholeFileLock(-1);
  int result[2];
  if (pipe(result) != 0) return seen;
  const pid_t child = fork();
  if (child == 0) {
    struct flock lock = WholeFileLock(F_WRLCK);
    const int fd = open(kInternalFile, O_RDONLY);
    if (fd < 0 || fcntl(fd, F_GETLK, &lock) != 0) lock.l_type = -1;
    _exit(write(result[1], &lock, sizeof(lock)) == sizeof(lock) ? 0 : 1);
  }
  close(result[1]);
  if (child > 0) {
    if (read(result[0], &seen, sizeof(seen)) != sizeof(seen)) seen.l_type = -1;
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(result[0]);
  return seen;
}

}  // namespace

TEST_F(JavaApiReaderTest, InternalFileReadAloneAndSetsItsFields) {
  WriteFile(kInternalFile,
            "ON=1\nHM_ENGINE=3\nTOUCH_HM_PARAM=2\nTOUCH_ENABLED=0\nICE_ENGINE=7\nLOG_LEVEL=5\n"
            "OVIC_GP_ENGINE=curve_b7\nOVIC_FS_ENGINE=b7\nexcluded=com.example.app2\n");
  WriteFile(kGlobalFile, "MODE=1\nSTATE=3\nBATTERY_LEVEL_TRIGGERS=30,20,10\n");
  WriteFile(kMasterFile, "ENABLED=1\n");
  WriteFile(std::string(kTableDir) + "/com.example.app.properties", "ENABLED=1\nHM_NORMAL_HIGH_ULTRA=2,3,4\n");

  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_TRUE(reader.m_controlPanelInstalled);
  EXPECT_TRUE(reader.m_isInExclusionList);  // found inside the longer name
  EXPECT_TRUE(reader.m_on);
  EXPECT_EQ(3, reader.m_powerLevel);
  EXPECT_EQ(2, reader.m_touchParam);
  EXPECT_FALSE(reader.m_touchEnabled);
  EXPECT_EQ(7, reader.m_iceFactor);
  EXPECT_EQ(5, reader.m_logLevel);
  EXPECT_EQ(CurveId('b', 7), reader.m_ovicCurveIdGp);
  EXPECT_EQ(0, reader.m_ovicCurveIdFs);  // no '_' after the '='

  EXPECT_FALSE(reader.m_isGlobalsFileInstalled);
  EXPECT_FALSE(reader.m_isDtActive);
  EXPECT_EQ(MANUAL_MODE, reader.m_mode);
  EXPECT_EQ(STATE_OFF, reader.m_state);
  EXPECT_EQ(-1, reader.getBatteryLevel(STATE_NORMAL_SAVE));
  EXPECT_EQ(POWER_LEVEL_1, reader.m_hmParam_normal);
}

TEST_F(JavaApiReaderTest, AbsentInternalKeysReadAsMinusOne) {
  WriteFile(kInternalFile, "LOG_LEVEL=3\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_FALSE(reader.m_isInExclusionList);
  EXPECT_TRUE(reader.m_on);
  EXPECT_TRUE(reader.m_touchEnabled);
  EXPECT_EQ(-1, reader.m_powerLevel);
  EXPECT_EQ(-1, reader.m_touchParam);
  EXPECT_EQ(-1, reader.m_iceFactor);
  EXPECT_EQ(3, reader.m_logLevel);
  EXPECT_EQ(0, reader.m_ovicCurveIdGp);
}

TEST_F(JavaApiReaderTest, CurveKeyIsReadWithinItsLineOnly) {
  // The id text "b" ends with the line: too short, the next line's number is not taken.
  std::string longName(5000, 'x');
  WriteFile(kInternalFile, "OVIC_GP_ENGINE=curve_b\n42\nOVIC_FS_ENGINE=" + longName + "_c9\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_EQ(0, reader.m_ovicCurveIdGp);
  EXPECT_EQ(CurveId('c', 9), reader.m_ovicCurveIdFs);
}

TEST_F(JavaApiReaderTest, UnusableInternalFileCountsAsAbsent) {
  struct Case {
    const char* name;
    void (*make)();
  };
  const Case cases[] = {
      {"empty", [] { WriteFile(kInternalFile, ""); }},
      {"unreadable", [] { WriteFile(kInternalFile, "ON=1\n", 0000); }},
      {"directory", [] { MakeDirs(kInternalFile); }},
      {"fifo",
       [] {
         MakeDirs("/data/user/0/com.tavix.power/files");
         ASSERT_EQ(0, mkfifo(kInternalFile, 0644));
       }},
  };
  WriteFile(kGlobalFile, "MODE=1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
    EXPECT_FALSE(reader.m_controlPanelInstalled);
    EXPECT_TRUE(reader.m_isGlobalsFileInstalled);
    EXPECT_EQ(AUTOMATIC_MODE, reader.m_mode);
    Shell(std::string("rm -rf ") + kInternalFile);
  }
}

TEST_F(JavaApiReaderTest, InternalFileWriteLockedByAnotherProcessCountsAsAbsent) {
  WriteFile(kInternalFile, "ON=1\n");
  WriteFile(kGlobalFile, "MODE=1\nSTATE=3\n");
  WriteFile(kMasterFile, "ENABLED=0\n");

  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(kInternalFile, O_RDWR);
    struct flock lock = WholeFileLock(F_WRLCK);
    char status = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
    if (write(ready[1], &status, 1) != 1) _exit(1);
    char ignored;
    if (read(release[0], &ignored, 1) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(1, read(ready[0], &status, 1));
  ASSERT_EQ('y', status);

  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_FALSE(reader.m_controlPanelInstalled);
  EXPECT_FALSE(reader.m_on);
  EXPECT_TRUE(reader.m_isGlobalsFileInstalled);
  EXPECT_EQ(AUTOMATIC_MODE, reader.m_mode);
  EXPECT_EQ(STATE_HIGH_SAVE, reader.m_state);
  EXPECT_TRUE(reader.m_isDtActive);

  char go = 'x';
  EXPECT_EQ(1, write(release[1], &go, 1));
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  close(ready[0]);
  close(release[1]);

  // With the lock gone the next read takes the internal file again.
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_TRUE(reader.m_controlPanelInstalled);
  EXPECT_FALSE(reader.m_isGlobalsFileInstalled);
}

TEST_F(JavaApiReaderTest, InternalFileWriteLockedInThisProcessCountsAsAbsent) {
  // The control panel may run in this process: its own write lock still keeps the reader out,
  // the lock being taken per open file description and not per process.
  WriteFile(kInternalFile, "ON=1\n");
  WriteFile(kGlobalFile, "MODE=1\n");
  int fd = open(kInternalFile, O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = WholeFileLock(F_WRLCK);
  ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));

  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_FALSE(reader.m_controlPanelInstalled);
  EXPECT_TRUE(reader.m_isGlobalsFileInstalled);
  close(fd);
}

TEST_F(JavaApiReaderTest, LockThatThisProcessHoldsSurvivesTheRead) {
  // The control panel in this process holds a process-associated lock on the internal file (a
  // Java FileChannel lock is one): no read may release it, neither the first one, which opens
  // the file, nor a later one.
  struct Case {
    const char* name;
    int openFlags;
    short type;
    bool read;  // a read lock lets the reader in, a write lock keeps it out
  };
  const Case cases[] = {{"write lock", O_RDWR, F_WRLCK, false}, {"read lock", O_RDONLY, F_RDLCK, true}};
  WriteFile(kInternalFile, "ON=1\n");
  WriteFile(kGlobalFile, "MODE=1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(kInternalFile, c.openFlags);
    ASSERT_GE(fd, 0);
    struct flock lock = WholeFileLock(c.type);
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
      EXPECT_EQ(c.read, reader.m_controlPanelInstalled);
      EXPECT_EQ(!c.read, reader.m_isGlobalsFileInstalled);
      const struct flock seen = LockSeenByAnotherProcess();
      EXPECT_EQ(c.type, seen.l_type) << "round " << round;
      EXPECT_EQ(getpid(), seen.l_pid) << "round " << round;
    }
    close(fd);
    EXPECT_EQ(F_UNLCK, LockSeenByAnotherProcess().l_type);
  }
}

TEST_F(JavaApiReaderTest, InternalFileIsMeasuredUnderItsLock) {
  // The writer finishes after the reader found the file and before its lock is granted.
  struct Case {
    const char* name;
    const char* found;
    const char* locked;
    int powerLevel;
    int touchParam;
  };
  const Case cases[] = {
      {"empty when found", "", "HM_ENGINE=3\nTOUCH_HM_PARAM=2\n", 3, 2},
      {"grown", "HM_ENGINE=4\n", "HM_ENGINE=4\nTOUCH_HM_PARAM=2\n", 4, 2},
      {"shrunk", "HM_ENGINE=3\nTOUCH_HM_PARAM=2\n", "HM_ENGINE=4\n", 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kInternalFile, c.found);
    const std::string locked = c.locked;
    g_beforeReadLock = [locked] { WriteFile(kInternalFile, locked); };
    EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
    EXPECT_FALSE(g_beforeReadLock);
    EXPECT_TRUE(reader.m_controlPanelInstalled);
    EXPECT_EQ(c.powerLevel, reader.m_powerLevel);
    EXPECT_EQ(c.touchParam, reader.m_touchParam);
  }
}

TEST_F(JavaApiReaderTest, ChildForkedDuringAReadLeavesTheReadLocked) {
  // A child forked while this process is inside its read shares the kept descriptor's open file
  // description: reading through it, the child would release this process's read lock at its
  // unlock, and a writer could then rewrite the file under the read.
  struct Case {
    const char* name;
    pid_t (*fork)();
    bool inheritedOpen;  // the child still has the parent's descriptor when it reads
  };
  const Case cases[] = {
      {"fork", [] { return fork(); }, false},
      // No fork handlers run: the child leaves the inherited descriptor unused.
      {"_Fork", [] { return _Fork(); }, true},
  };
  WriteFile(kInternalFile, "HM_ENGINE=3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int childStatus = -1;
    struct flock seenAfterChild = WholeFileLock(-1);
    g_afterReadLock = [&](int fd) {
      const pid_t child = c.fork();
      if (child == 0) {
        int failures = 0;
        errno = 0;
        const bool inheritedOpen = fcntl(fd, F_GETFD) != -1;
        if (inheritedOpen != c.inheritedOpen || (!inheritedOpen && errno != EBADF)) failures |= 1;
        JavaApiReader childReader;
        const bool read = childReader.readValuesFromFile("com.example.app");
        if (!read || !childReader.m_controlPanelInstalled || childReader.m_powerLevel != 3) failures |= 2;
        _exit(failures);
      }
      if (child > 0) waitpid(child, &childStatus, 0);
      seenAfterChild = LockSeenByAnotherProcess();
    };
    EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
    EXPECT_FALSE(g_afterReadLock);
    g_afterReadLock = nullptr;
    EXPECT_TRUE(reader.m_controlPanelInstalled);
    EXPECT_EQ(3, reader.m_powerLevel);
    // The child's read answered from the file, through a descriptor of its own.
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(0, WEXITSTATUS(childStatus)) << "1: inherited descriptor, 2: read";
    // Another process, after the child's read, still finds this process's read lock in the way.
    EXPECT_EQ(F_RDLCK, seenAfterChild.l_type);
    EXPECT_EQ(F_UNLCK, LockSeenByAnotherProcess().l_type);
  }
}

TEST_F(JavaApiReaderTest, InternalFileIsReadAsThePathNamesItNow) {
  // One descriptor is kept for the internal file; it follows the file that the path names.
  const int before = OpenDescriptors();
  const std::string replacement = std::string(kInternalFile) + ".new";
  struct Step {
    const char* name;
    std::function<void()> change;
    bool read;
    int powerLevel;
  };
  const Step steps[] = {
      {"written", [] { WriteFile(kInternalFile, "HM_ENGINE=2\n"); }, true, 2},
      {"rewritten longer in place", [] { WriteFile(kInternalFile, std::string(5000, '#') + "\nHM_ENGINE=3\n"); },
       true, 3},
      {"replaced by another file",
       [&] {
         WriteFile(replacement, "HM_ENGINE=4\n");
         ASSERT_EQ(0, rename(replacement.c_str(), kInternalFile));
       },
       true, 4},
      {"made unreadable", [] { ASSERT_EQ(0, chmod(kInternalFile, 0)); }, false, POWER_LEVEL_1},
      {"readable again", [] { ASSERT_EQ(0, chmod(kInternalFile, 0644)); }, true, 4},
      {"removed", [] { RemoveFile(kInternalFile); }, false, POWER_LEVEL_1},
      {"written anew", [] { WriteFile(kInternalFile, "HM_ENGINE=1\n"); }, true, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_TRUE(reader.readValuesFromFile("com.example.app") || !step.read);
    EXPECT_EQ(step.read, reader.m_controlPanelInstalled);
    EXPECT_EQ(step.powerLevel, reader.m_powerLevel);
    EXPECT_EQ(before + 1, OpenDescriptors());
  }
}

TEST_F(JavaApiReaderTest, GlobalFileValues) {
  struct Case {
    const char* text;
    int mode, state, logLevel, normal, high, ultra;
  };
  const Case cases[] = {
      {"MODE=1\nSTATE=3\nLOG_LEVEL=4\nBATTERY_LEVEL_TRIGGERS=30,20,10\n", 1, 3, 4, 30, 20, 10},
      // A line feed after the "=" is skipped as white space.
      {"MODE=\n2\nSTATE=x\n", 2, 0, -1, -1, -1, -1},
      // Absent keys; only one comma: the three triggers stay unset.
      {"BATTERY_LEVEL_TRIGGERS=30,20\n", -1, -1, -1, -1, -1, -1},
      // The commas are searched past the key's line.
      {"BATTERY_LEVEL_TRIGGERS=30\nA=,20\nB=,10\n", -1, -1, -1, 30, 20, 10},
      // Values beyond the int range are clamped.
      {"MODE=99999999999\nSTATE=-99999999999\n", INT_MAX, INT_MIN, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(kGlobalFile, c.text);
    EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
    EXPECT_TRUE(reader.m_isGlobalsFileInstalled);
    EXPECT_FALSE(reader.m_isDtActive);
    EXPECT_EQ(c.mode, reader.m_mode);
    EXPECT_EQ(c.state, reader.m_state);
    EXPECT_EQ(c.logLevel, reader.m_logLevel);
    EXPECT_EQ(c.normal, reader.getBatteryLevel(STATE_NORMAL_SAVE));
    EXPECT_EQ(c.high, reader.getBatteryLevel(STATE_HIGH_SAVE));
    EXPECT_EQ(c.ultra, reader.getBatteryLevel(STATE_ULTRA_SAVE));
    EXPECT_EQ(0, reader.getBatteryLevel(STATE_OFF));
  }
}

TEST_F(JavaApiReaderTest, NoFileReadGivesFalseAndKeepsTheUnresetFields) {
  EXPECT_EQ(-1, reader.m_iceFactor);
  EXPECT_EQ(-1, reader.m_logLevel);
  EXPECT_EQ(0, reader.m_ovicCurveIdGp);
  EXPECT_EQ(0, reader.m_ovicCurveIdFs);

  WriteFile(kInternalFile, "ON=1\nICE_ENGINE=7\nLOG_LEVEL=5\nOVIC_GP_ENGINE=c_a1\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  RemoveFile(kInternalFile);
  EXPECT_FALSE(reader.readValuesFromFile("com.example.app"));
  EXPECT_FALSE(reader.m_controlPanelInstalled);
  EXPECT_FALSE(reader.m_on);
  EXPECT_EQ(7, reader.m_iceFactor);
  EXPECT_EQ(5, reader.m_logLevel);
  EXPECT_EQ(CurveId('a', 1), reader.m_ovicCurveIdGp);
}

TEST_F(JavaApiReaderTest, MasterSwitchOffSkipsTheApplicationFile) {
  WriteFile(kMasterFile, "ENABLED=0\n");
  WriteFile(std::string(kTableDir) + "/com.example.app.properties", "ENABLED=1\nHM_NORMAL_HIGH_ULTRA=2,3,4\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_TRUE(reader.m_isDtActive);
  EXPECT_FALSE(reader.m_isDtOn);
  EXPECT_EQ(POWER_LEVEL_1, reader.m_hmParam_normal);
}

TEST_F(JavaApiReaderTest, MasterWithoutSwitchNeedsTheApplicationFile) {
  WriteFile(kMasterFile, "OTHER=1\n");
  EXPECT_FALSE(reader.readValuesFromFile("com.example.app"));
  EXPECT_FALSE(reader.m_isDtActive);

  WriteFile(std::string(kTableDir) + "/com.example.app.properties", "ENABLED=1\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_TRUE(reader.m_isDtActive);
  EXPECT_TRUE(reader.m_isDtOn);
  EXPECT_EQ(POWER_LEVEL_1, reader.m_hmParam_high);
  EXPECT_FALSE(reader.m_enableTouch_ultra);
  EXPECT_EQ(POWER_LEVEL_1, reader.m_touchParam_normal);
  EXPECT_EQ(-1, reader.m_iceFactor_high);
  EXPECT_EQ(-1, reader.m_ovic_param_gp_normal);
  EXPECT_EQ(-1, reader.m_ovic_param_fs_ultra);
}

TEST_F(JavaApiReaderTest, ApplicationFileValuesByLevel) {
  WriteFile(kMasterFile, "ENABLED=1\n");
  // The query form of the process name names the file.
  WriteFile(std::string(kTableDir) + "/_9lives.properties",
            "ENABLED=1\nHM_NORMAL_HIGH_ULTRA=2,3,4\nTOUCH_ENABLE_NORMAL_HIGH_ULTRA=1,0,5\n"
            "TOUCH_HM_PARAM_NORMAL_HIGH_ULTRA=4,3,2\nICE_NORMAL_HIGH_ULTRA=5,6,7\n"
            "OVIC_GP_NORMAL_HIGH_ULTRA=c_a1,c_a2,c_a3\nOVIC_FS_NORMAL_HIGH_ULTRA=x_b2,plain,y_z_c9\n");
  EXPECT_TRUE(reader.readValuesFromFile("9lives:remote"));
  EXPECT_TRUE(reader.m_isDtOn);
  EXPECT_EQ(2, reader.m_hmParam_normal);
  EXPECT_EQ(3, reader.m_hmParam_high);
  EXPECT_EQ(4, reader.m_hmParam_ultra);
  EXPECT_TRUE(reader.getEnableTouchByState(STATE_NORMAL_SAVE));
  EXPECT_FALSE(reader.getEnableTouchByState(STATE_HIGH_SAVE));
  EXPECT_TRUE(reader.getEnableTouchByState(STATE_ULTRA_SAVE));
  EXPECT_FALSE(reader.getEnableTouchByState(STATE_OFF));
  EXPECT_EQ(4, reader.getTouchPowerLevelByState(STATE_NORMAL_SAVE));
  EXPECT_EQ(3, reader.getTouchPowerLevelByState(STATE_HIGH_SAVE));
  EXPECT_EQ(2, reader.getTouchPowerLevelByState(STATE_ULTRA_SAVE));
  EXPECT_EQ(POWER_LEVEL_1, reader.getTouchPowerLevelByState(STATE_OFF));
  EXPECT_EQ(5, reader.m_iceFactor_normal);
  EXPECT_EQ(6, reader.m_iceFactor_high);
  EXPECT_EQ(7, reader.m_iceFactor_ultra);
  EXPECT_EQ(CurveId('a', 1), reader.m_ovic_param_gp_normal);
  EXPECT_EQ(CurveId('a', 2), reader.m_ovic_param_gp_high);
  EXPECT_EQ(CurveId('a', 3), reader.m_ovic_param_gp_ultra);
  EXPECT_EQ(CurveId('b', 2), reader.m_ovic_param_fs_normal);
  EXPECT_EQ(0, reader.m_ovic_param_fs_high);
  EXPECT_EQ(CurveId('c', 9), reader.m_ovic_param_fs_ultra);
}

TEST_F(JavaApiReaderTest, ApplicationSwitchOffSkipsTheLevels) {
  WriteFile(kMasterFile, "ENABLED=1\n");
  WriteFile(std::string(kTableDir) + "/com.example.app.properties", "ENABLED=0\nHM_NORMAL_HIGH_ULTRA=2,3,4\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_TRUE(reader.m_isDtActive);
  EXPECT_FALSE(reader.m_isDtOn);
  EXPECT_EQ(POWER_LEVEL_1, reader.m_hmParam_normal);
}

TEST_F(JavaApiReaderTest, NameWithoutQueryFormReadsNoApplicationFile) {
  WriteFile(kMasterFile, "ENABLED=1\n");
  WriteFile(std::string(kTableDir) + "/.properties", "ENABLED=1\nHM_NORMAL_HIGH_ULTRA=2,3,4\n");
  const std::string tooLong(300, 'a');
  for (const char* name : {static_cast<const char*>(nullptr), "", ":remote", tooLong.c_str()}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    RemoveFile(kInternalFile);
    EXPECT_FALSE(reader.readValuesFromFile(name));
    EXPECT_FALSE(reader.m_isDtActive);
    EXPECT_EQ(POWER_LEVEL_1, reader.m_hmParam_normal);

    WriteFile(kInternalFile, "ON=1\n");
    EXPECT_TRUE(reader.readValuesFromFile(name));
    EXPECT_TRUE(reader.m_controlPanelInstalled);
    EXPECT_FALSE(reader.m_isInExclusionList);
  }
}

TEST_F(JavaApiReaderTest, LargeFileIsReadWhole) {
  WriteFile(kGlobalFile, std::string(200000, '#') + "\nMODE=1\n");
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_EQ(AUTOMATIC_MODE, reader.m_mode);
}

TEST(JavaApiReaderDirectoryTest, DirectoryEndingInSlashTakesTheFileName) {
  InstallCommonConfig(std::string(kTableDir) + "/");
  WriteFile(kGlobalFile, "MODE=1\n");
  JavaApiReader reader;
  EXPECT_TRUE(reader.readValuesFromFile("com.example.app"));
  EXPECT_EQ(AUTOMATIC_MODE, reader.m_mode);
}
