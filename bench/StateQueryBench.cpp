// The state query in its steady state, against the file reads and decryptions it cannot avoid.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "BenchFixture.h"
#include "BenchHooks.h"
#include "BenchSuite.h"
#include "CurveConfig.h"
#include "JavaApiReader.h"
#include "TavixBuildSettings.h"
#include "TavixCryptor.h"
#include "TavixJavaInterface.h"
#include "TavixProductConfig.h"

namespace tavix_bench {

// Stores at most `capacity` bytes and adds no terminator, so a caller that wants text has to end
// it itself. A read error midway ends the loop and yields the bytes obtained so far.
long readWholeFile(const char* path, char* buffer, size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < capacity) {
    const ssize_t got = read(fd, buffer + total, capacity - total);
    // Interrupted by a signal before any data arrived, so the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  close(fd);
  return static_cast<long>(total);
}

namespace {

constexpr size_t kFileBufferSize = 16 * 1024;

long long nowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// What a state query has to do, with raw calls: look for the internal file, read the global,
// master and application files, list the user table directory, read and decrypt its curve
// files, and read each value file when its sampling period has passed.
class StateFloor {
 public:
  // Looks the cipher up and allocates the context once, so that repeated queries do not pay for
  // either. A failure leaves a null pointer, which ready() reports because a constructor has no
  // return value.
  StateFloor() : m_cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)), m_ctx(EVP_CIPHER_CTX_new()) {
    memcpy(m_key, TAVIX_DOCUMENT_KEY, sizeof(m_key));
    m_applicationFile = ownApplicationFile();
    // Zero stands for "never read", so the first query reads all three value files whatever the
    // clock says.
    for (long long& last : m_lastValueRead) last = 0;
  }
  ~StateFloor() {
    EVP_CIPHER_CTX_free(m_ctx);
    EVP_CIPHER_free(m_cipher);
  }
  // A copy would free the same cipher and context a second time in its destructor.
  StateFloor(const StateFloor&) = delete;
  StateFloor& operator=(const StateFloor&) = delete;

  bool ready() const { return m_cipher != nullptr && m_ctx != nullptr && !m_applicationFile.empty(); }

  // Bytes handled, so that nothing can be optimised away.
  long propertiesFiles() {
    long total = 0;
    const int internal = open(kInternalFile, O_RDONLY | O_CLOEXEC);  // absent in this installation
    if (internal >= 0) {
      close(internal);
      return -1;
    }
    // The three reads share one buffer and overwrite each other; only the byte counts are used.
    total += readWholeFile(kGlobalFile, m_file, sizeof(m_file));
    total += readWholeFile(kMasterFile, m_file, sizeof(m_file));
    total += readWholeFile(m_applicationFile.c_str(), m_file, sizeof(m_file));
    return total;
  }

  // Each file passes through m_file into m_plain, so after the call m_plain holds the text of
  // whichever file readdir returned last. That order is up to the file system, not alphabetical.
  long curveFiles(bool parse = false) {
    long total = 0;
    DIR* dir = opendir(kUserTableDir);
    if (dir == nullptr) return -1;
    while (const struct dirent* entry = readdir(dir)) {
      // This also drops the "." and ".." entries.
      if (strstr(entry->d_name, ".ovic") == nullptr) continue;
      char path[1024];
      snprintf(path, sizeof(path), "%s/%s", kUserTableDir, entry->d_name);
      const long length = readWholeFile(path, m_file, sizeof(m_file));
      // Covers a file that did not open (-1) and an empty one (0), neither of which has a block to
      // decrypt.
      if (length <= 0) continue;
      total += decrypt(length);
      // Has to happen before the next round, which overwrites m_plain.
      if (parse) total += parseCurve();
    }
    closedir(dir);
    return total;
  }

  long valueFiles() {
    static const char* const kFiles[] = {kCapacityFile, kBatteryTempFile, kCpuTempFile};
    // Taken once, so all three files are judged against the same instant.
    const long long now = nowNanos();
    long total = 0;
    for (int i = 0; i < 3; ++i) {
      // With a period of 10 s, a file read at 100 s is skipped at 109 s and read again from 110 s
      // on. The LL factor makes the product 64 bits wide; in 32 bits it would overflow from 3 s
      // on.
      if (m_lastValueRead[i] != 0 && now - m_lastValueRead[i] < kSamplingPeriodSeconds * 1000000000LL) continue;
      // Noted before the read, so a file that cannot be opened is also left alone until the period
      // has passed.
      m_lastValueRead[i] = now;
      char value[200];
      total += readWholeFile(kFiles[i], value, sizeof(value) - 1);
    }
    return total;
  }

  // C++ does not fix the order in which these three operands run; that is fine because none relies
  // on what another left in m_file.
  long query() { return propertiesFiles() + curveFiles() + valueFiles(); }

  // The query with the decrypted curve texts parsed as well: 256 value lines and the keyed
  // lines of each.
  long queryAndParse() { return propertiesFiles() + curveFiles(true) + valueFiles(); }

  // The decrypted text of the last curve file.
  const char* text() const { return reinterpret_cast<const char*>(m_plain); }

 private:
  // Adds up what it parses, so that the result depends on each number and the parsing cannot be
  // optimised away. Needs the terminator that decrypt writes after the text.
  long parseCurve() {
    char* cursor = reinterpret_cast<char*>(m_plain);
    long sum = 0;
    // A text with fewer lines ends the loop early, as strchr then returns null.
    for (int i = 0; i < 256 && cursor != nullptr; ++i) {
      char* end = nullptr;
      // For "12\n7\n" this adds 12 and leaves end on the line break, from where the cursor moves
      // on to the 7. A line without a number adds 0 and leaves end at its start.
      sum += strtol(cursor, &end, 10);
      cursor = strchr(end, '\n');
      if (cursor != nullptr) ++cursor;
    }
    while (cursor != nullptr && *cursor != '\0') {
      const char* colon = strchr(cursor, ':');
      // The cast drops the fraction: "x:2.7" adds 2.
      if (colon != nullptr) sum += static_cast<long>(strtod(colon + 1, nullptr));
      cursor = strchr(cursor, '\n');
      if (cursor != nullptr) ++cursor;
    }
    return sum;
  }

  // Decrypts the first `length` bytes of m_file into m_plain and returns the text's length, or -1
  // when OpenSSL rejects a step, for example because of bad padding.
  long decrypt(long length) {
    int outLength = 0;
    int finalLength = 0;
    // Initialising again for each file resets the kept context. Update holds back the last block
    // until Final has checked its padding: 48 bytes that carry 40 of text give 32 from Update and
    // 8 from Final, which therefore writes behind the first part.
    if (EVP_DecryptInit_ex2(m_ctx, m_cipher, m_key, kIv, nullptr) != 1 ||
        EVP_DecryptUpdate(m_ctx, m_plain, &outLength, reinterpret_cast<const unsigned char*>(m_file),
                          static_cast<int>(length)) != 1 ||
        EVP_DecryptFinal_ex(m_ctx, m_plain + outLength, &finalLength) != 1) {
      return -1;
    }
    // The parser and strstr need a terminated string. The 32 spare bytes of m_plain keep this
    // index in range even when m_file was full.
    m_plain[outLength + finalLength] = '\0';
    return outLength + finalLength;
  }

  EVP_CIPHER* m_cipher;
  EVP_CIPHER_CTX* m_ctx;
  unsigned char m_key[16];
  std::string m_applicationFile;
  long long m_lastValueRead[3];
  char m_file[kFileBufferSize];
  unsigned char m_plain[kFileBufferSize + 32];
};

// Set by registerStateQueryBenchmarks before it registers the functions that use it, and never
// freed through this pointer.
StateFloor* g_floor = nullptr;

void stateQuery(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavixGetState());
}

void stateQueryFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_floor->query());
}

void stateQueryFloorWithParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_floor->queryAndParse());
}

void floorPropertiesFiles(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_floor->propertiesFiles());
}

void floorCurveFiles(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_floor->curveFiles());
}

// The decryption as the library sets it up: a new context and the cipher looked up by its
// legacy handle for every file.
void decryptNewContextPerFile(benchmark::State& state) {
  static char file[kFileBufferSize];
  static unsigned char plain[kFileBufferSize + 32];
  // Read once before the loop, so that only the decryption is timed.
  const long length = readWholeFile("/data/tables/curve_g1.ovic", file, sizeof(file));
  unsigned char key[16];
  memcpy(key, TAVIX_DOCUMENT_KEY, sizeof(key));
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int outLength = 0;
    int finalLength = 0;
    // Set up in two steps: this call chooses the cipher without a key, the next one keeps that
    // cipher and adds key and IV. The final 0 selects decryption.
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, nullptr, nullptr, 0);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key, kIv, 0);
    EVP_CipherUpdate(ctx, plain, &outLength, reinterpret_cast<unsigned char*>(file), static_cast<int>(length));
    EVP_CipherFinal_ex(ctx, plain + outLength, &finalLength);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(plain[0]);
  }
}

// The same with a context and a fetched cipher kept from call to call.
void decryptKeptContext(benchmark::State& state) {
  static char file[kFileBufferSize];
  static unsigned char plain[kFileBufferSize + 32];
  const long length = readWholeFile("/data/tables/curve_g1.ovic", file, sizeof(file));
  unsigned char key[16];
  memcpy(key, TAVIX_DOCUMENT_KEY, sizeof(key));
  // An explicit fetch pays for the provider lookup once. With the handle from EVP_aes_128_cbc,
  // OpenSSL 3 repeats that lookup on each initialisation.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int outLength = 0;
    int finalLength = 0;
    EVP_DecryptInit_ex2(ctx, cipher, key, kIv, nullptr);
    EVP_DecryptUpdate(ctx, plain, &outLength, reinterpret_cast<unsigned char*>(file), static_cast<int>(length));
    EVP_DecryptFinal_ex(ctx, plain + outLength, &finalLength);
    benchmark::DoNotOptimize(plain[0]);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// Parts of the library's own query, for the analysis.
void libraryCryptor(benchmark::State& state) {
  // One byte more than the key, left at zero by the initialiser, so the cryptor gets a terminated
  // string.
  char key[17] = {};
  memcpy(key, TAVIX_DOCUMENT_KEY, 16);
  for (auto _ : state) {
    // Constructed inside the loop, so its set-up and destruction count towards the time.
    TavixCryptor cryptor;
    benchmark::DoNotOptimize(cryptor.decryptToMemory("/data/tables/curve_g1.ovic", key));
  }
}

void libraryCurveConfig(benchmark::State& state) {
  for (auto _ : state) {
    CurveConfig curve("/data/tables/curve_g1.ovic", "ExampleCustKey16");
    benchmark::DoNotOptimize(curve.getId());
  }
}

void libraryCurveReload(benchmark::State& state) {
  TavixProductConfig* product = TavixProductConfig::getInstance();
  for (auto _ : state) benchmark::DoNotOptimize(product->loadCurvesFromDT());
}

void libraryPropertiesRead(benchmark::State& state) {
  JavaApiReader reader;
  // Looked up before the loop, and the reader is kept too, so only the file reading is timed.
  const char* name = TavixProductConfig::getInstance()->getCurrentPackageName();
  for (auto _ : state) benchmark::DoNotOptimize(reader.readValuesFromFile(name));
}

}  // namespace

// Checks that the installation gives the expected state before it registers anything: a failed
// check sets *error and returns false while pairs and calls are still unchanged.
bool registerStateQueryBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>& calls,
                                  std::vector<std::string>& facts, std::string* error) {
  // The once-per-process step and the first query, then the facts of a steady-state query.
  const int first = tavixGetState();
  TavixProductConfig* product = TavixProductConfig::getInstance();
  if (product->isAutoXmlInstalled() != 1) {
    *error = "the automatic-mode document did not load";
    return false;
  }
  if (product->getAutoModeConfig() != AUTOMATIC_MODE) {
    *error = "the global properties file did not set the automatic mode";
    return false;
  }
  size_t validCurves = 0;
  for (const CurveConfig& curve : product->getCurves()) validCurves += curve.isValid() ? 1 : 0;
  // With another number of curves the query would do a different amount of work, and the ratio to
  // the floor would mean something else.
  if (validCurves != 2) {
    *error = "expected two valid curves from the user table directory, found " + std::to_string(validCurves);
    return false;
  }
  // Sampled after the first query, so its one-time work is left out. The facts are differences:
  // 100 before and 103 after mean 3 per query.
  const unsigned long long evaluations = xpathEvaluationCount();
  const unsigned long long news = newCallCount();
  tavixGetState();
  facts.push_back("state query: answer " + std::to_string(first) + ", " +
                  std::to_string(xpathEvaluationCount() - evaluations) + " XPath evaluations and " +
                  std::to_string(newCallCount() - news) + " operator new calls per query");

  // Static because the benchmarks run after this function has returned and still reach the object
  // through g_floor.
  static StateFloor floor;
  // The order matters: ready() guards query() against a null cipher, and text() has content only
  // after query() has decrypted a file. Finding "pflag:" shows that the key produced readable
  // curve text.
  if (!floor.ready() || floor.query() <= 0 || strstr(floor.text(), "pflag:") == nullptr) {
    *error = "the floor of the state query cannot read the installation";
    return false;
  }
  g_floor = &floor;

  benchmark::RegisterBenchmark("state_query/path", stateQuery)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/floor", stateQueryFloor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/floor_with_curve_parse", stateQueryFloorWithParse)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/floor_properties_files", floorPropertiesFiles)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/floor_curve_files", floorCurveFiles)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("curve/decrypt_new_context_per_file", decryptNewContextPerFile)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("curve/decrypt_kept_context", decryptKeptContext)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("curve/library_cryptor", libraryCryptor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("curve/library_curve_config", libraryCurveConfig)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/library_curve_reload", libraryCurveReload)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("state_query/library_properties_read", libraryPropertiesRead)
      ->Unit(benchmark::kMicrosecond);

  // A target of 1.5 means 15 µs for the query against 10 µs for the floor. The next pair has a
  // tighter one because its floor also parses the curve texts.
  pairs.push_back({"state query", "state_query/path", "state_query/floor", 1.5});
  pairs.push_back({"state query vs floor with the curve texts parsed", "state_query/path",
                   "state_query/floor_with_curve_parse", 1.15});
  pairs.push_back({"curve decryption, new context per file vs kept", "curve/decrypt_new_context_per_file",
                   "curve/decrypt_kept_context", 0});
  pairs.push_back({"curve reload of the user table directory", "state_query/library_curve_reload",
                   "state_query/floor_curve_files", 0});
  pairs.push_back({"properties files", "state_query/library_properties_read", "state_query/floor_properties_files", 0});
  // Growth is checked for the library's query only; the floor below can be called repeatedly too,
  // but with that check off. Neither needs a step before each call.
  calls.push_back({"state_query", "state query", true, nullptr, [] { tavixGetState(); }});
  calls.push_back(
      {"state_query_floor", "state query floor", false, nullptr, [] { benchmark::DoNotOptimize(g_floor->query()); }});
  return true;
}

}  // namespace tavix_bench
