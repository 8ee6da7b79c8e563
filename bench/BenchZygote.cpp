/*
 * Runs start-up work in freshly forked children and reports how long each took and what it
 * counted. startZygote forks a long-lived helper that waits for one-byte commands on a pipe; for
 * each command the helper forks a child, collects its counts through another pipe, reaps it and
 * answers with a ChildReport. timeChild is the calling side of that exchange and needs a
 * successful startZygote first. A recording request leaves its XPath expressions in the helper's
 * memory, where later children inherit them through fork, so kRecordStartUp has to come before the
 * two works that replay evaluations.
 */
#include "BenchZygote.h"

#include <errno.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "BenchHooks.h"
#include "TavixCommonXml.h"
#include "TavixConfigXml.h"
#include "TavixPowerLevelsXml.h"
#include "TavixProductConfig.h"
#include "TavixXPathContext.h"

namespace tavix_bench {

namespace {

int g_requestFd = -1;
int g_answerFd = -1;
pid_t g_zygote = -1;
// The evaluations of the last recorded start-up, one "document\tfull\texpression" line each.
std::string g_startUpRecord;

long long nowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Loops because a pipe may deliver fewer bytes than asked for. End of file before the last byte
// counts as failure.
bool readAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, p, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Checks the loaded state afterwards, so that a start-up which missed a document is reported as
// failed and not as a fast one.
bool productStartUp() {
  TavixProductConfig* product = TavixProductConfig::getInstance();
  product->getConfigurationWithoutThread();
  return product->getTavixConfigXml()->m_isXmlInstalled == 1 &&
         product->getTavixConfigXml()->m_isClientXmlInstalled == 1 && product->isAutoXmlInstalled() == 1 &&
         TavixCommonXml::getInstance()->isCommonXmlOk();
}

bool parseDocuments(std::map<std::string, xmlDocPtr>* parsed) {
  const char* const documents[] = {kCommonDoc, kMainDoc, kCustomerDoc, kAutomaticDoc};
  for (const char* document : documents) {
    xmlDocPtr doc = xmlReadFile(document, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return false;
    // Keyed by the path handed to xmlReadFile; evaluateRecorded looks documents up by their
    // recorded URL, so the two strings must match exactly.
    if (parsed != nullptr) (*parsed)[document] = doc;
  }
  return true;
}

bool evaluateRecorded(const std::map<std::string, xmlDocPtr>& parsed, bool freshContexts) {
  std::map<xmlDocPtr, xmlXPathContextPtr> kept;
  std::istringstream lines(g_startUpRecord);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab1 = line.find('\t');
    // Without a first tab, tab1 + 1 wraps to 0, so this search is still defined and the next test
    // rejects the line.
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) return false;
    auto found = parsed.find(line.substr(0, tab1));
    if (found == parsed.end()) return false;
    xmlDocPtr doc = found->second;
    // In "/a.xml\t1\t//b" the tabs are at 6 and 8, so the flag is at index 7 and the expression
    // starts at 9.
    const bool full = line[tab1 + 1] == '1';
    xmlXPathContextPtr ctxt = nullptr;
    if (freshContexts) {
      ctxt = full ? xmlXPathNewContext(doc) : xmlXPathNewContext_tavix(doc);
    } else {
      // A document seen for the first time gets a null slot here, which the next line fills; its
      // later expressions share that context.
      xmlXPathContextPtr& slot = kept[doc];
      if (slot == nullptr) slot = xmlXPathNewContext(doc);
      ctxt = slot;
    }
    ctxt->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST line.c_str() + tab2 + 1, ctxt);
    if (result != nullptr) xmlXPathFreeObject(result);
    if (freshContexts) xmlXPathFreeContext_tavix(ctxt);
  }
  return true;
}

std::string serialise(const std::vector<RecordedEvaluation>& evaluations) {
  std::string text;
  for (const RecordedEvaluation& evaluation : evaluations) {
    const char* url = evaluation.doc != nullptr && evaluation.doc->URL != nullptr
                          ? reinterpret_cast<const char*>(evaluation.doc->URL)
                          : "";
    text += std::string(url) + "\t" + (evaluation.fullContext ? "1" : "0") + "\t" + evaluation.expression + "\n";
  }
  return text;
}

// Runs in the child: the work, then its counts (and for a recording the record) into `fd`.
int runChild(ChildWork work, int fd) {
  bool done = false;
  std::string record;
  if (work == ChildWork::kRecordStartUp) {
    startXPathRecording();
    done = productStartUp();
    record = serialise(stopXPathRecording());
  } else {
    done = runChildWorkHere(work);
  }
  const unsigned long long counts[] = {xpathEvaluationCount(), xpathContextCount(), newCallCount()};
  // The counts have a fixed size and go first, so the reader can split them from the record, which
  // simply ends where the pipe closes.
  if (!writeAll(fd, counts, sizeof(counts)) || !writeAll(fd, record.data(), record.size())) return 1;
  return done ? 0 : 1;
}

[[noreturn]] void zygoteLoop(int requestFd, int answerFd) {
  char command;
  while (readAll(requestFd, &command, 1)) {
    const ChildWork work = static_cast<ChildWork>(command);
    ChildReport report = {-1, 0, 0, 0};
    int channel[2];
    if (pipe(channel) == 0) {
      // The child inherits these counters, so its own share is the difference: 5 here and 12
      // reported by the child make 7.
      const unsigned long long before[] = {xpathEvaluationCount(), xpathContextCount(), newCallCount()};
      const long long start = nowNanos();
      const pid_t child = fork();
      if (child == 0) {
        close(channel[0]);
        _exit(runChild(work, channel[1]));
      }
      // While the helper held this write end, the loop below would never see end of file.
      close(channel[1]);
      std::string output;
      char buffer[4096];
      ssize_t got;
      // Drained before waitpid: a child whose record exceeds the pipe's capacity blocks until it
      // is read, and waiting first would deadlock both.
      while ((got = read(channel[0], buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) output.append(buffer, static_cast<size_t>(got));
      }
      close(channel[0]);
      int status = 0;
      if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
      const long long end = nowNanos();
      unsigned long long counts[3] = {};
      if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.size() >= sizeof(counts)) {
        memcpy(counts, output.data(), sizeof(counts));
        report = {end - start, counts[0] - before[0], counts[1] - before[1], counts[2] - before[2]};
        // Kept in the helper, not in the child that made it, so that children forked later find
        // it.
        if (work == ChildWork::kRecordStartUp) g_startUpRecord = output.substr(sizeof(counts));
      }
    }
    // Sent even after a failure, with nanos at -1, because timeChild blocks until a whole report
    // arrives.
    if (!writeAll(answerFd, &report, sizeof(report))) break;
  }
  _exit(0);
}

}  // namespace

bool runChildWorkHere(ChildWork work) {
  switch (work) {
    case ChildWork::kNothing:
      return true;
    case ChildWork::kProductStartUp:
    case ChildWork::kRecordStartUp:
      return productStartUp();
    case ChildWork::kParseDocuments:
      return parseDocuments(nullptr);
    case ChildWork::kParseAndEvaluateKept:
    case ChildWork::kParseAndEvaluateFresh: {
      std::map<std::string, xmlDocPtr> parsed;
      // Replay needs a record in this process's own memory; an empty one fails before anything is
      // parsed.
      return !g_startUpRecord.empty() && parseDocuments(&parsed) &&
             evaluateRecorded(parsed, work == ChildWork::kParseAndEvaluateFresh);
    }
  }
  return false;
}

bool startZygote() {
  int requests[2];
  int answers[2];
  if (pipe(requests) != 0) return false;
  if (pipe(answers) != 0) {
    close(requests[0]);
    close(requests[1]);
    return false;
  }
  g_zygote = fork();
  if (g_zygote < 0) return false;
  if (g_zygote == 0) {
    // If the helper kept this copy of the write end, it would not notice the parent closing the
    // pipe.
    close(requests[1]);
    close(answers[0]);
    zygoteLoop(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  g_requestFd = requests[1];
  g_answerFd = answers[0];
  return true;
}

ChildReport timeChild(ChildWork work) {
  const char command = static_cast<char>(work);
  ChildReport report = {-1, 0, 0, 0};
  if (!writeAll(g_requestFd, &command, 1) || !readAll(g_answerFd, &report, sizeof(report))) return {-1, 0, 0, 0};
  return report;
}

void stopZygote() {
  if (g_zygote <= 0) return;
  // Closing the request pipe is the stop signal: readAll in the helper fails, its loop ends and
  // the waitpid below can return.
  close(g_requestFd);
  close(g_answerFd);
  int status = 0;
  waitpid(g_zygote, &status, 0);
  g_zygote = -1;
}

}  // namespace tavix_bench
