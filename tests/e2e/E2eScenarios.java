import com.tavix.propertiesapi.NimbuslaneControlAPIImpl;
import com.tavix.propertiesapi.NimbuslaneDynamicTuningAPIImpl;
import com.tavix.propertiesapi.NimbuslaneInternalInterfaceImpl;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * End-to-end scenarios of libHalcyonmeter_base through the product's Java classes.
 *
 * <p>Usage: {@code E2eScenarios SCENARIO}, in a fresh JVM inside the test sandbox, where the device
 * directories are private and empty. The scenario installs its fixture at the device paths before
 * the first native call, prints one PASS or FAIL line per check and exits non-zero on failure.
 *
 * <p>System properties: {@code tavix.installation}, the example installation tree that most
 * fixtures start from; {@code tavix.documentKeyHex}, the build's document key in hexadecimal;
 * {@code tavix.argv0}, the process name that the sandbox gave this JVM.
 */
public final class E2eScenarios {
  private static final String IV_HEX = "6b0e48d2c7a1f53904e6b8d1a3c2f7e5";
  private static final Path SOURCE = Path.of(System.getProperty("tavix.installation", "."));
  private static final String DOCUMENT_KEY_HEX = System.getProperty("tavix.documentKeyHex", "");

  private static final String ETC = "/system/etc/tavix/";
  private static final String COMMON = ETC + "NimbuslaneCommonConfig.xml";
  private static final String MAIN = ETC + "NimbuslaneConfig.xml";
  private static final String CUSTOMER = ETC + "NimbuslaneCustomerConfig.xml";
  private static final String CUSTOMER_ENCRYPTED = ETC + "NimbuslaneCustomerConfig.xenc";
  private static final String AUTOMATIC = ETC + "NimbuslaneAutomaticMode.xml";
  private static final String SCHEMAS = ETC + "schemas";
  private static final String GLOBAL = "/data/tables/global.properties";
  private static final String INTERNAL = "/data/user/0/com.tavix.power/files/internal_global.properties";
  private static final String CAPACITY = "/sys/class/power_supply/battery/capacity";
  private static final String BATTERY_TEMP = "/sys/class/power_supply/battery/temp";
  private static final long VERSION = 38565L;
  private static final long PROFILE_SVN = 38404L;
  private static final long MAIN_SVN = 4711L;
  private static final String DOC_TRIGGERS = "normal-30 high-20 ultra-10";

  // A second JVM run with this argument and a path tells whether another process holds a lock
  // on that file.
  private static final String LOCK_PROBE = "--probe-write-lock";
  private static final int LOCK_HELD = 10;
  private static final int LOCK_FREE = 11;

  private static final AtomicInteger failures = new AtomicInteger();
  private static final Map<String, Scenario> scenarios = new LinkedHashMap<>();

  // Created after the fixture is installed: the first one loads the library.
  private static NimbuslaneControlAPIImpl control;
  private static NimbuslaneInternalInterfaceImpl internal;
  private static NimbuslaneDynamicTuningAPIImpl tuning;

  private interface Scenario {
    void run() throws Exception;
  }

  private static void scenario(String name, Scenario body) {
    scenarios.put(name, body);
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 2 && args[0].equals(LOCK_PROBE)) {
      System.exit(probeWriteLock(args[1]));
    }
    Scenario body = args.length == 1 ? scenarios.get(args[0]) : null;
    if (body == null) {
      System.out.println("usage: E2eScenarios SCENARIO, one of " + scenarios.keySet());
      System.exit(2);
    }
    checkProcessName();
    body.run();
    System.out.println(failures.get() == 0 ? "scenario passed" : failures.get() + " check(s) failed");
    System.exit(failures.get() == 0 ? 0 : 1);
  }

  // The library takes the application it serves from the first argument of the command line.
  private static void checkProcessName() throws IOException {
    String expected = System.getProperty("tavix.argv0");
    if (expected != null) {
      String cmdline = Files.readString(Path.of("/proc/self/cmdline"), StandardCharsets.ISO_8859_1);
      check("first argument of /proc/self/cmdline", expected, cmdline.split("\0", -1)[0]);
    }
  }

  private static void loadApi() {
    control = new NimbuslaneControlAPIImpl();
    internal = new NimbuslaneInternalInterfaceImpl();
    tuning = new NimbuslaneDynamicTuningAPIImpl();
  }

  // ---------------------------------------------------------------------------------------------
  // Scenarios
  // ---------------------------------------------------------------------------------------------

  static {
    scenario("constants", () -> {
      loadApi();
      check("ControlAPI.getHMVersion", VERSION, control.getHMVersion());
      check("InternalInterface.getHMVersion", VERSION, internal.getHMVersion());
      int wordSize = Integer.parseInt(System.getProperty("sun.arch.data.model"));
      check("isLib32OR64 answers the word size", wordSize, internal.isLib32OR64());
    });

    scenario("nothing-installed", () -> {
      loadApi();
      check("getUserTablePath (tuning)", "INVALID", tuning.getUserTablePath());
      check("getUserTablePath (control)", "INVALID", control.getUserTablePath());
      check("getXmlsVersion", 0L, internal.getXmlsVersion());
      check("getState", 0, control.getState());
      check("getBatteryLevelTriggersFromXml", "", control.getBatteryLevelTriggersFromXml());
      check("isNimbuslaneCompatible(com.example.viewer)", true, tuning.isNimbuslaneCompatible("com.example.viewer"));
      check("isNimbuslaneCompatible(zygote)", false, tuning.isNimbuslaneCompatible("zygote"));
      check("isNimbuslaneApproved(com.example.viewer)", false, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("validateXmls", false, internal.validateXmls(SCHEMAS));
      tuning.initNlCompatibilityDb();
      check("getXmlsVersion after initNlCompatibilityDb", 0L, internal.getXmlsVersion());
    });

    scenario("user-table-path-first", () -> {
      installExample();
      loadApi();
      check("getUserTablePath as first call (tuning)", "/data/tables", tuning.getUserTablePath());
      check("getUserTablePath (control)", "/data/tables", control.getUserTablePath());
      check("common black list after it", false, tuning.isNimbuslaneCompatible("com.example.blocked"));
      check("getUserTablePath once the product runs", "/data/tables", control.getUserTablePath());
    });

    scenario("file-permission", () -> {
      makeDir("/tmp/perm/dir", "rwxr-xr-x");
      writeFile("/tmp/perm/file", "x", "rw-r-----");
      Files.createSymbolicLink(Path.of("/tmp/perm/link"), Path.of("dir"));
      writeFile("/tmp/perm/setuid", "x", "rwxr-xr-x");
      run("chmod", "4755", "/tmp/perm/setuid");
      makeDir("/tmp/perm/sticky", "rwxrwxrwx");
      run("chmod", "1777", "/tmp/perm/sticky");
      writeFile("/tmp/perm/none", "x", "---------");
      makeDir("/tmp/perm/locked", "rwx------");
      writeFile("/tmp/perm/locked/inner", "x", "rw-r--r--");
      Files.setPosixFilePermissions(Path.of("/tmp/perm/locked"), PosixFilePermissions.fromString("---------"));
      String deep = String.join("/", "/tmp/perm", "d".repeat(120), "e".repeat(120), "f".repeat(60));
      writeFile(deep, "x", "rw-r--r--");
      loadApi();
      String[][] cases = {
          {"/tmp/perm/dir", "drwxr-xr-x"},
          {"/tmp/perm/file", "-rw-r-----"},
          {"/tmp/perm/link", "drwxr-xr-x"},
          {"/dev/null", "-rw-rw-rw-"},
          {"/tmp/perm/setuid", "-rwxr-xr-x"},
          {"/tmp/perm/sticky", "drwxrwxrwx"},
          {"/tmp/perm/none", "----------"},
          {"perm/file", "-rw-r-----"}, // relative to the working directory, /tmp
          {deep, "-rw-r--r--"}, // a path longer than a result text
          {deep + "x", ""},
          {"/tmp/perm/missing", ""},
          {"/tmp/perm/locked/inner", ""}, // no search permission on the directory
          {"", ""},
          {null, ""},
      };
      for (String[] c : cases) {
        check("getFilePermission(" + c[0] + ")", c[1], internal.getFilePermission(c[0]));
      }
    });

    scenario("null-and-empty-arguments", () -> {
      installExample();
      loadApi();
      check("validateXmls(null)", false, internal.validateXmls(null));
      check("isNimbuslaneCompatible(null)", false, tuning.isNimbuslaneCompatible(null));
      check("isNimbuslaneApproved(null)", false, tuning.isNimbuslaneApproved(null));
      check("getFilePermission(null)", "", internal.getFilePermission(null));
      check("validateXmls(\"\")", false, internal.validateXmls(""));
      check("isNimbuslaneCompatible(\"\")", false, tuning.isNimbuslaneCompatible(""));
      check("isNimbuslaneApproved(\"\")", false, tuning.isNimbuslaneApproved(""));
      String longName = "com.example.".concat("x".repeat(300));
      check("isNimbuslaneApproved(300-character name)", false, tuning.isNimbuslaneApproved(longName));
      tuning.isNimbuslaneCompatible(longName);
      String longDir = "/data/".concat("d".repeat(300));
      check("validateXmls(300-character directory)", false, internal.validateXmls(longDir));
      check("validateXmls afterwards", true, internal.validateXmls(SCHEMAS));
    });

    scenario("compatibility", () -> {
      installExample();
      loadApi();
      Object[][] cases = {
          {"com.example.viewer", true},
          {"com.example.viewer:remote", true},
          {"com.example.blocked", false}, // priority list
          {"com.vendor.launcher", false}, // priority list
          {"com.adware.cleaner", false}, // prefix list
          {"com.ad.tool", false}, // its prefix com.ad occurs inside the listed com.adware
          {"org.test.runner", false}, // regular-expression list
          {"org.testing.runner", true},
          {"zygote", false}, // built-in list
          {"com.android.systemui", false},
          {"com.antutu.benchmark", false},
          {"com.Bfield.CpuIdentifier", false},
          {"com.bfield.cpuidentifier", true},
      };
      for (Object[] c : cases) {
        check("isNimbuslaneCompatible(" + c[0] + ")", c[1], tuning.isNimbuslaneCompatible((String) c[0]));
      }
    });

    scenario("approval-cache", () -> {
      installExample();
      String[] packages = {"com.example.viewer", "com.example.games.racer", "com.example.reader",
          "com.example.unlisted", "com.antutu.benchmark"};
      for (String p : packages) {
        makeDir("/data/user/0/" + p, "rwxr-x--x");
      }
      loadApi();
      Object[][] cases = {
          {"com.example.viewer", true, "0"}, // customer white list
          {"com.example.games.racer", true, "0"}, // customer regular-expression white list
          {"com.example.reader", true, "0"}, // main white list
          {"com.example.unlisted", false, "1"},
          {"com.antutu.benchmark", false, "1"}, // built-in black list; the approval is still decided
      };
      for (Object[] c : cases) {
        String pkg = (String) c[0];
        check("isNimbuslaneApproved(" + pkg + ")", c[1], tuning.isNimbuslaneApproved(pkg));
        check("is_blacklist in the cache file of " + pkg, c[2], cacheValue(cache(pkg), "is_blacklist"));
      }

      String viewer = cache("com.example.viewer");
      String text = Files.readString(Path.of(viewer));
      check("cache file lines", 58L, text.lines().count());
      check("cache file ends with a line feed", true, text.endsWith("\n"));
      check("first cache line", "mode==wvs", text.lines().findFirst().orElse(""));
      check("svn_version in the cache", "38404", cacheValue(viewer, "svn_version"));
      check("no customer key in the cache", false, text.contains("customer/customer_key"));
      check("tavix_ts is a time stamp", true, cacheValue(viewer, "tavix_ts").matches("\\d{14}"));
      check("customer_ts is a time stamp", true, cacheValue(viewer, "customer_ts").matches("\\d{14}"));

      // A second query answers from the cache file: its stored verdict wins over the white list.
      Files.writeString(Path.of(viewer), text.replace("is_blacklist==0\n", "is_blacklist==1\n"));
      check("second query answers from the cache", false, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("the stored verdict stays", "1", cacheValue(viewer, "is_blacklist"));

      // A changed document time stamp renews the cache from the white lists.
      Thread.sleep(1100);
      Files.setPosixFilePermissions(Path.of(CUSTOMER_ENCRYPTED), PosixFilePermissions.fromString("rw-r--r--"));
      check("query after a customer document change", true, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("renewed verdict", "0", cacheValue(viewer, "is_blacklist"));
    });

    scenario("approval-without-customer-document", () -> {
      installExample();
      remove(CUSTOMER_ENCRYPTED);
      makeDir("/data/user/0/com.example.reader", "rwxr-x--x");
      loadApi();
      check("isNimbuslaneApproved(main-listed package)", false, tuning.isNimbuslaneApproved("com.example.reader"));
      check("no cache file written", false, Files.exists(Path.of(cache("com.example.reader"))));
      check("isNimbuslaneCompatible still answers", true, tuning.isNimbuslaneCompatible("com.example.reader"));
    });

    scenario("plain-customer-document", () -> {
      installExample();
      remove(CUSTOMER_ENCRYPTED);
      copy(SOURCE.resolve("system/etc/tavix/NimbuslaneCustomerConfig.xml"), CUSTOMER);
      remove(GLOBAL);
      loadApi();
      check("isNimbuslaneApproved(customer-listed package)", true, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("getState answers the customer's state constant", 2, control.getState());
      check("validateXmls", true, internal.validateXmls(SCHEMAS));
    });

    scenario("encrypted-documents", () -> {
      installExample();
      String customerKeyHex = customerKeyHex();
      encryptInPlace(COMMON, DOCUMENT_KEY_HEX);
      encryptInPlace(MAIN, DOCUMENT_KEY_HEX);
      encryptInPlace(AUTOMATIC, customerKeyHex);
      loadApi();
      check("getUserTablePath", "/data/tables", control.getUserTablePath());
      check("common black list", false, tuning.isNimbuslaneCompatible("com.example.blocked"));
      check("customer white list", true, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("main white list", true, tuning.isNimbuslaneApproved("com.example.reader"));
      check("getBatteryLevelTriggersFromXml", DOC_TRIGGERS, control.getBatteryLevelTriggersFromXml());
      check("getState with the global triggers", 3, control.getState());
      tuning.initNlCompatibilityDb();
      check("getXmlsVersion", MAIN_SVN, internal.getXmlsVersion());
      check("validateXmls", true, internal.validateXmls(SCHEMAS));
    });

    scenario("xmls-version", () -> {
      installExample();
      loadApi();
      check("getXmlsVersion in a new process", PROFILE_SVN, internal.getXmlsVersion());
      tuning.initNlCompatibilityDb();
      check("after initNlCompatibilityDb", MAIN_SVN, internal.getXmlsVersion());
      tuning.isNimbuslaneApproved("com.example.viewer");
      check("after an approval query", PROFILE_SVN, internal.getXmlsVersion());
      control.getState();
      check("after the first state query", MAIN_SVN, internal.getXmlsVersion());
    });

    scenario("state-manual", () -> {
      installExample();
      remove(GLOBAL);
      loadApi();
      check("no global file: the customer's state constant", 2, control.getState());
      String[][] steps = {
          {"MODE=0\nSTATE=3\n", "3"},
          {"MODE=0\n", "-1"},
          {"MODE=2\nSTATE=4\n", "-1"}, // override mode keeps the state
          {"LOG_LEVEL=1\nMODE=0\nSTATE=4\n", "4"},
      };
      for (String[] s : steps) {
        writeFile(GLOBAL, s[0], "rw-r--r--");
        check("getState with " + s[0].replace("\n", " ").trim(), Integer.parseInt(s[1]), control.getState());
      }
      check("getBatteryLevelTriggersFromXml", DOC_TRIGGERS, control.getBatteryLevelTriggersFromXml());
    });

    scenario("state-automatic", () -> {
      installExample(); // MODE=1, BATTERY_LEVEL_TRIGGERS=40,30,20, battery at 25 %, 31 degrees
      loadApi();
      check("triggers before any state query", DOC_TRIGGERS, control.getBatteryLevelTriggersFromXml());
      check("battery 25 % under the global triggers: high save", 3, control.getState());
      check("triggers after the state query", "normal-40 high-30 ultra-20", control.getBatteryLevelTriggersFromXml());

      writeFile(CAPACITY, "5\n", "rw-r--r--");
      Thread.sleep(1100); // the battery level is sampled once per second
      check("battery 5 %: ultra save", 4, control.getState());

      writeFile(INTERNAL, "ON=1\n", "rw-r--r--");
      writeFile(CAPACITY, "80\n", "rw-r--r--");
      Thread.sleep(1100);
      check("control panel's internal file present: the state stays", 4, control.getState());
      remove(INTERNAL);
      check("internal file gone: battery 80 %", 0, control.getState());

      writeFile(BATTERY_TEMP, "520\n", "rw-r--r--");
      Thread.sleep(1100);
      check("battery temperature 52 degrees: ultra save", 4, control.getState());

      writeFile(GLOBAL, "MODE=1\nBATTERY_LEVEL_TRIGGERS=50,45,-1\n", "rw-r--r--");
      control.getState();
      check(
          "incomplete triggers are not taken", "normal-40 high-30 ultra-20", control.getBatteryLevelTriggersFromXml());
    });

    scenario("internal-file-lock-of-this-process", () -> {
      installExample(); // MODE=1, BATTERY_LEVEL_TRIGGERS=40,30,20, battery at 25 %
      writeFile(INTERNAL, "ON=1\n", "rw-r--r--");
      loadApi();
      // The control panel in this process writes the internal file under its lock.
      try (FileChannel channel = FileChannel.open(Path.of(INTERNAL), StandardOpenOption.READ,
               StandardOpenOption.WRITE)) {
        FileLock lock = channel.lock();
        check("another process finds the lock held before any state query", LOCK_HELD, probeFromAnotherJvm(INTERNAL));
        for (int round = 1; round <= 2; round++) {
          check("getState " + round + " with the internal file locked: the global file rules", 3, control.getState());
          check("another process still finds the lock held after getState " + round, LOCK_HELD,
              probeFromAnotherJvm(INTERNAL));
        }
        lock.release();
        check("lock released: another process finds it free", LOCK_FREE, probeFromAnotherJvm(INTERNAL));
      }
    });

    scenario("oversized-cache-file", () -> {
      installExample();
      makeDir("/data/user/0/com.example.viewer", "rwxr-x--x");
      String viewer = cache("com.example.viewer");
      // Far more than the library ever writes or reads back: a stored verdict, then padding.
      writeFile(viewer, "is_blacklist==1\n" + ("x".repeat(1023) + "\n").repeat(80), "rw-------");
      loadApi();
      check("isNimbuslaneApproved(com.example.viewer)", true, tuning.isNimbuslaneApproved("com.example.viewer"));
      String text = Files.readString(Path.of(viewer));
      check("cache file rewritten as the 58 lines", 58L, text.lines().count());
      check("first cache line", "mode==wvs", text.lines().findFirst().orElse(""));
      check("renewed verdict", "0", cacheValue(viewer, "is_blacklist"));
      check("tavix_ts is a time stamp", true, cacheValue(viewer, "tavix_ts").matches("\\d{14}"));
      check("getXmlsVersion: the profile's", PROFILE_SVN, internal.getXmlsVersion());
      check("second query answers from the cache", true, tuning.isNimbuslaneApproved("com.example.viewer"));
      check("the file is kept", true, text.equals(Files.readString(Path.of(viewer))));
    });

    scenario("state-without-automatic-document", () -> {
      installExample();
      remove(AUTOMATIC);
      writeFile(GLOBAL, "MODE=0\nSTATE=3\n", "rw-r--r--");
      loadApi();
      check("getState", 0, control.getState());
      check("getBatteryLevelTriggersFromXml", "", control.getBatteryLevelTriggersFromXml());
      check("validateXmls", false, internal.validateXmls(SCHEMAS));
    });

    scenario("validate", () -> {
      installExample();
      for (String name : List.of("schemaCustomer", "schemaAutomaticMode", "schemaCommon")) {
        String schema = Files.readString(SOURCE.resolve("system/etc/tavix/schemas/" + name + ".xsd"));
        writeEncrypted("/data/encrypted-schemas/" + name + ".xsde", schema, DOCUMENT_KEY_HEX);
      }
      loadApi();
      check("validateXmls(plain schemas)", true, internal.validateXmls(SCHEMAS));
      check("validateXmls(directory ending in '/')", true, internal.validateXmls(SCHEMAS + "/"));
      check("validateXmls(encrypted schemas)", true, internal.validateXmls("/data/encrypted-schemas"));
      check("validateXmls(directory without schemas)", false, internal.validateXmls("/data"));
      check("validateXmls(null)", false, internal.validateXmls(null));
      check("validateXmls once more", true, internal.validateXmls(SCHEMAS));
    });

    scenario("validate-failing-common-document", () -> {
      installExample();
      for (String name : List.of("schemaCustomer", "schemaAutomaticMode")) {
        copy(SOURCE.resolve("system/etc/tavix/schemas/" + name + ".xsd"), "/data/strict/" + name + ".xsd");
      }
      writeFile("/data/strict/schemaCommon.xsd",
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
              + "  <xs:element name=\"Nimbuslane_common\">\n"
              + "    <xs:complexType><xs:sequence><xs:element name=\"required_setting\"/></xs:sequence></xs:complexType>\n"
              + "  </xs:element>\n"
              + "</xs:schema>\n",
          "rw-r--r--");
      loadApi();
      check("common black list before", false, tuning.isNimbuslaneCompatible("com.example.blocked"));
      check("validateXmls(strict common schema)", false, internal.validateXmls("/data/strict"));
      check(
          "common black list after the failed validation", true, tuning.isNimbuslaneCompatible("com.example.blocked"));
      check("validateXmls(good schemas) stays false", false, internal.validateXmls(SCHEMAS));
      check("user table path keeps its value", "/data/tables", control.getUserTablePath());
    });

    scenario("concurrency", () -> {
      installExample();
      // Every road to the configuration version agrees when the main document gives 38404.
      String mainDocument = Files.readString(Path.of(MAIN));
      Files.writeString(Path.of(MAIN), mainDocument.replace("<svn_version>4711<", "<svn_version>38404<"));
      writeFile(GLOBAL, "MODE=0\nSTATE=3\n", "rw-r--r--");
      String[] packages = {"com.example.viewer", "com.example.unlisted"};
      for (String p : packages) {
        makeDir("/data/user/0/" + p, "rwxr-x--x");
      }
      loadApi();
      List<List<Object>> expected = new ArrayList<>();
      for (String p : packages) {
        callAll(p); // the first round writes the cache files
        expected.add(callAll(p));
      }
      check("single-thread answers",
          List.of(VERSION, VERSION, true, PROFILE_SVN, 3, "void", true, true, DOC_TRIGGERS, "/data/tables",
              "/data/tables", Integer.parseInt(System.getProperty("sun.arch.data.model")), "-rw-r--r--"),
          expected.get(0));

      final int threads = 8;
      final int rounds = 40;
      AtomicInteger mismatches = new AtomicInteger();
      AtomicInteger calls = new AtomicInteger();
      List<Thread> workers = new ArrayList<>();
      for (int t = 0; t < threads; t++) {
        final int id = t;
        Thread worker = new Thread(() -> {
          for (int r = 0; r < rounds; r++) {
            int which = (id + r) % packages.length;
            List<Object> answers = callAll(packages[which]);
            calls.addAndGet(answers.size());
            if (!answers.equals(expected.get(which))) {
              mismatches.incrementAndGet();
              System.out.println("thread " + id + " round " + r + ": " + answers);
            }
          }
        });
        workers.add(worker);
        worker.start();
      }
      for (Thread worker : workers) {
        worker.join();
      }
      check("calls made by " + threads + " threads", threads * rounds * 13, calls.get());
      check("rounds whose answers differ from the single-thread answers", 0, mismatches.get());
    });
  }

  static {
    // Texts cross the native boundary exactly: characters outside the Basic Multilingual Plane
    // (four bytes in UTF-8) both ways, and an argument holding U+0000 or a lone surrogate is
    // refused, never cut or replaced.
    scenario("strings-exact", () -> {
      check("file names are UTF-8", "UTF-8", System.getProperty("sun.jnu.encoding"));
      installExample();
      String dir = "/data/tables-\u00e9\ud83d\ude00";
      String common = Files.readString(Path.of(COMMON));
      Files.writeString(Path.of(COMMON), common.replace("<user_table_path>/data/tables<", "<user_table_path>" + dir + "<"));
      makeDir(dir, "rwxr-x---");
      String file = dir + "/curve \ud83d\ude00\u00e9";
      writeFile(file, "x", "rw-r-----");
      writeFile(dir + "/lone \ufffd", "x", "rw-------");
      loadApi();
      check("getUserTablePath (tuning)", dir, tuning.getUserTablePath());
      check("getUserTablePath (control)", dir, control.getUserTablePath());
      check("getFilePermission(directory)", "drwxr-x---", internal.getFilePermission(dir));
      check("getFilePermission(file)", "-rw-r-----", internal.getFilePermission(file));
      check("getFilePermission(lone surrogate) is refused", "", internal.getFilePermission(dir + "/lone \ud83d"));
      check("getFilePermission(file + U+0000)", "", internal.getFilePermission(file + "\0"));
      check("getFilePermission(directory + U+0000 + name)", "", internal.getFilePermission(dir + "\0/x"));
      check("isNimbuslaneCompatible(name)", true, tuning.isNimbuslaneCompatible("com.example.viewer"));
      check("isNimbuslaneCompatible(name + U+0000)", false, tuning.isNimbuslaneCompatible("com.example.viewer\0"));
      check("isNimbuslaneApproved(name + U+0000 + suffix)", false, tuning.isNimbuslaneApproved("com.example.viewer\0:x"));
      check("validateXmls(directory + U+0000)", false, internal.validateXmls(SCHEMAS + "\0"));
      check("validateXmls(directory + U+0000 + suffix)", false, internal.validateXmls(SCHEMAS + "\0/x"));
      check("validateXmls(directory)", true, internal.validateXmls(SCHEMAS));
      check("getUserTablePath afterwards", dir, control.getUserTablePath());
    });
  }

  // Calls each of the 13 native methods once; the answers in a fixed order.
  private static List<Object> callAll(String pkg) {
    List<Object> answers = new ArrayList<>();
    answers.add(control.getHMVersion());
    answers.add(internal.getHMVersion());
    answers.add(internal.validateXmls(SCHEMAS));
    answers.add(internal.getXmlsVersion());
    answers.add(control.getState());
    tuning.initNlCompatibilityDb();
    answers.add("void");
    answers.add(tuning.isNimbuslaneCompatible(pkg));
    answers.add(tuning.isNimbuslaneApproved(pkg));
    answers.add(control.getBatteryLevelTriggersFromXml());
    answers.add(tuning.getUserTablePath());
    answers.add(control.getUserTablePath());
    answers.add(internal.isLib32OR64());
    answers.add(internal.getFilePermission(MAIN));
    return answers;
  }

  static {
    // A schema that includes a FIFO fails at once, with nothing left blocked: the process goes on
    // answering, and a schema that includes a regular schema beside it still validates.
    scenario("validate-schema-including-a-fifo", () -> {
      installExample();
      String schemas = ETC + "schemas/";
      String customerSchema = Files.readString(Path.of(schemas + "schemaCustomer.xsd"));
      String includes = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
          + "  <xs:include schemaLocation=\"customerTypes.xsd\"/>\n";
      for (String dir : List.of("/data/fifo-schemas", "/data/beside-schemas")) {
        for (String name : List.of("schemaAutomaticMode", "schemaCommon")) {
          copy(Path.of(schemas + name + ".xsd"), dir + "/" + name + ".xsd");
        }
        writeFile(dir + "/customerTypes.xsd", customerSchema, "rw-r--r--");
      }
      writeFile("/data/fifo-schemas/schemaCustomer.xsd",
          includes + "  <xs:include schemaLocation=\"pipe.xsd\"/>\n</xs:schema>\n", "rw-r--r--");
      writeFile("/data/beside-schemas/schemaCustomer.xsd", includes + "</xs:schema>\n", "rw-r--r--");
      run("mkfifo", "/data/fifo-schemas/pipe.xsd");
      loadApi();
      long start = System.nanoTime();
      check("validateXmls(customer schema including a FIFO)", false, internal.validateXmls("/data/fifo-schemas"));
      long millis = (System.nanoTime() - start) / 1_000_000;
      check("validateXmls answered within 5 seconds", true, millis < 5000);
      check("validateXmls(customer schema including a schema beside it)", true,
          internal.validateXmls("/data/beside-schemas"));
      check("validateXmls(example schemas)", true, internal.validateXmls(SCHEMAS));
      check("getXmlsVersion afterwards", MAIN_SVN, internal.getXmlsVersion());
      check("isNimbuslaneCompatible afterwards", true, tuning.isNimbuslaneCompatible("com.example.viewer"));
      check("validateXmls(customer schema including a FIFO) again", false,
          internal.validateXmls("/data/fifo-schemas"));
    });
  }

  // LOCK_HELD when a write lock on the whole of `path` cannot be had because another process
  // holds a lock on it, LOCK_FREE when it can (it is given back at once).
  private static int probeWriteLock(String path) throws IOException {
    try (FileChannel channel = FileChannel.open(Path.of(path), StandardOpenOption.READ, StandardOpenOption.WRITE)) {
      FileLock lock = channel.tryLock();
      if (lock == null) {
        return LOCK_HELD;
      }
      lock.release();
      return LOCK_FREE;
    }
  }

  // Runs the lock probe in a second JVM, a process of its own; its exit status.
  private static int probeFromAnotherJvm(String path) throws Exception {
    String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
    Process probe = new ProcessBuilder(java, "-XX:-UsePerfData", "-cp", System.getProperty("java.class.path"),
                        "E2eScenarios", LOCK_PROBE, path)
                        .redirectErrorStream(true)
                        .redirectOutput(ProcessBuilder.Redirect.INHERIT)
                        .start();
    return probe.waitFor();
  }

  // ---------------------------------------------------------------------------------------------
  // Checks and fixtures
  // ---------------------------------------------------------------------------------------------

  private static void check(String what, Object expected, Object actual) {
    if (Objects.equals(expected, actual)) {
      System.out.println("PASS " + what + ": " + actual);
    } else {
      failures.incrementAndGet();
      System.out.println("FAIL " + what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  private static String cache(String pkg) {
    return "/data/user/0/" + pkg + "/configurationCache.txt";
  }

  // The value of a line "key==value" of a cache file; null when the file or the line is missing.
  private static String cacheValue(String path, String key) throws IOException {
    if (!Files.exists(Path.of(path))) {
      return null;
    }
    return Files.readString(Path.of(path))
        .lines()
        .filter(l -> l.startsWith(key + "=="))
        .map(l -> l.substring(key.length() + 2))
        .findFirst()
        .orElse(null);
  }

  /**
   * Installs the example installation at the device paths: its tree maps onto the root. The
   * customer document goes in encrypted with the customer key of the main document, and each curve
   * source "X.ovic.txt" as the curve file "X.ovic" encrypted with the document key.
   */
  private static void installExample() throws Exception {
    String customerKeyHex = customerKeyHexOf(Files.readString(SOURCE.resolve("system/etc/tavix/NimbuslaneConfig.xml")));
    List<Path> files;
    try (Stream<Path> walk = Files.walk(SOURCE)) {
      files = walk.filter(Files::isRegularFile).toList();
    }
    for (Path file : files) {
      String target = "/" + SOURCE.relativize(file);
      if (target.equals(CUSTOMER)) {
        writeEncrypted(CUSTOMER_ENCRYPTED, Files.readString(file), customerKeyHex);
      } else if (target.endsWith(".ovic.txt")) {
        writeEncrypted(target.substring(0, target.length() - 4), Files.readString(file), DOCUMENT_KEY_HEX);
      } else if (target.startsWith("/system/") || target.startsWith("/etc/") || target.startsWith("/data/")
          || target.startsWith("/sys/")) {
        copy(file, target);
      }
    }
  }

  private static String customerKeyHex() throws IOException {
    return customerKeyHexOf(Files.readString(Path.of(MAIN)));
  }

  private static String customerKeyHexOf(String mainDocument) {
    Matcher m = Pattern.compile("<customer_key>([^<]*)</customer_key>").matcher(mainDocument);
    if (!m.find()) {
      throw new IllegalStateException("the main document has no customer key");
    }
    return HexFormat.of().formatHex(m.group(1).getBytes(StandardCharsets.US_ASCII));
  }

  // Replaces a plain document "X.xml" by its encrypted form "X.xenc".
  private static void encryptInPlace(String xmlPath, String keyHex) throws Exception {
    String xenc = xmlPath.substring(0, xmlPath.length() - 4) + ".xenc";
    writeEncrypted(xenc, Files.readString(Path.of(xmlPath)), keyHex);
    remove(xmlPath);
  }

  private static void writeEncrypted(String path, String plaintext, String keyHex) throws Exception {
    Files.createDirectories(Path.of(path).getParent());
    Process openssl = new ProcessBuilder("openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", IV_HEX, "-out", path)
                          .redirectErrorStream(true)
                          .redirectOutput(ProcessBuilder.Redirect.INHERIT)
                          .start();
    try (OutputStream in = openssl.getOutputStream()) {
      in.write(plaintext.getBytes(StandardCharsets.UTF_8));
    }
    if (openssl.waitFor() != 0) {
      throw new IllegalStateException("openssl enc failed for " + path);
    }
  }

  private static void run(String... command) throws Exception {
    Process p = new ProcessBuilder(command).inheritIO().start();
    if (p.waitFor() != 0) {
      throw new IllegalStateException("command failed: " + String.join(" ", command));
    }
  }

  private static void copy(Path from, String to) throws IOException {
    Files.createDirectories(Path.of(to).getParent());
    Files.copy(from, Path.of(to), StandardCopyOption.REPLACE_EXISTING);
    Files.setPosixFilePermissions(Path.of(to), PosixFilePermissions.fromString("rw-r--r--"));
  }

  private static void writeFile(String path, String content, String permissions) throws IOException {
    Files.createDirectories(Path.of(path).getParent());
    Files.writeString(Path.of(path), content);
    Files.setPosixFilePermissions(Path.of(path), PosixFilePermissions.fromString(permissions));
  }

  private static void makeDir(String path, String permissions) throws IOException {
    Files.createDirectories(Path.of(path));
    Files.setPosixFilePermissions(Path.of(path), PosixFilePermissions.fromString(permissions));
  }

  private static void remove(String path) throws IOException {
    Files.deleteIfExists(Path.of(path));
  }
}
