package com.tavix.bench;

import com.tavix.propertiesapi.NimbuslaneControlAPIImpl;
import com.tavix.propertiesapi.NimbuslaneDynamicTuningAPIImpl;
import com.tavix.propertiesapi.NimbuslaneInternalInterfaceImpl;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Supplier;

/**
 * Times one call of each of the 13 native methods of the product's Java classes, and of an empty
 * native method, from Java; then each String method beside the same call made with the plain
 * modified UTF-8 JNI calls (GetStringUTFChars, NewStringUTF), which carry ASCII texts exactly, and
 * prints the ratio of each pair.
 *
 * <p>Runs inside the test sandbox after the benchmark binary wrote its installation there
 * ({@code tavix_bench --tavix_install_fixture_only}), under the process name of the application
 * ({@code com.example.viewer}). Each method is warmed up until the JIT has compiled its caller,
 * then timed in several batches; the median batch gives the time per call. The two methods of a
 * pair are timed in alternating batches.
 *
 * <p>Usage: {@code JniBench [BATCH_MILLIS]} (default 200).
 */
public final class JniBench {
  static {
    System.loadLibrary("tavix_bench_empty_native");
    System.loadLibrary("tavix_bench_plain_strings");
  }

  private static final String PACKAGE = "com.example.viewer";
  private static final String SCHEMAS = "/system/etc/tavix/schemas";
  private static final String PERMISSION_FILE = "/system/etc/tavix/NimbuslaneConfig.xml";
  /** No such file: the answer is empty whichever way the path is taken. */
  private static final String NON_ASCII_FILE = "/system/etc/tavix/Nimbuslane\u00e9\u20acConfig.xml";
  /** The first name of the hard-coded black list: answered after one comparison. */
  private static final String BLACK_LISTED = "/system/bin/surfaceflinger";
  /** The most the library's form of a String may cost, as a multiple of the plain one's. */
  private static final double PAIR_TARGET = 1.1;
  private static final int BATCHES = 7;

  /** Keeps the results alive, so that no call can be dropped. */
  private static volatile int sink;

  private native void emptyNative();

  // The String methods with GetStringUTFChars and NewStringUTF (PlainStrings.cpp).
  private native String plainBatteryLevelTriggersFromXml();

  private native String plainUserTablePath();

  private native String plainFilePermission(String file);

  private native boolean plainIsNimbuslaneCompatible(String apkName);

  /** Calls the plain calls' model as the first answers call the library's. */
  private native void plainFirstRound(String apkName, String file, String dirPath);

  private record Method(String name, Supplier<Object> call) {}

  /** A library method and the same call with the plain JNI calls; no target for an info pair. */
  private record Pair(String name, Supplier<Object> library, Supplier<Object> plain, boolean info) {}

  private JniBench() {}

  public static void main(String[] args) {
    final long batchNanos = (args.length > 0 ? Long.parseLong(args[0]) : 200L) * 1_000_000L;
    final JniBench bench = new JniBench();
    final NimbuslaneControlAPIImpl control = new NimbuslaneControlAPIImpl();
    final NimbuslaneDynamicTuningAPIImpl tuning = new NimbuslaneDynamicTuningAPIImpl();
    final NimbuslaneInternalInterfaceImpl internal = new NimbuslaneInternalInterfaceImpl();

    final List<Method> methods = new ArrayList<>();
    methods.add(new Method("(empty native method)", () -> {
      bench.emptyNative();
      return null;
    }));
    methods.add(new Method("NimbuslaneControlAPIImpl.getHMVersion", control::getHMVersion));
    methods.add(new Method("NimbuslaneControlAPIImpl.getState", control::getState));
    methods.add(new Method("NimbuslaneControlAPIImpl.getBatteryLevelTriggersFromXml",
        control::getBatteryLevelTriggersFromXml));
    methods.add(new Method("NimbuslaneControlAPIImpl.getUserTablePath", control::getUserTablePath));
    methods.add(new Method("NimbuslaneDynamicTuningAPIImpl.initNlCompatibilityDb", () -> {
      tuning.initNlCompatibilityDb();
      return null;
    }));
    methods.add(new Method("NimbuslaneDynamicTuningAPIImpl.isNimbuslaneCompatible",
        () -> tuning.isNimbuslaneCompatible(PACKAGE)));
    methods.add(new Method("NimbuslaneDynamicTuningAPIImpl.isNimbuslaneApproved",
        () -> tuning.isNimbuslaneApproved(PACKAGE)));
    methods.add(new Method("NimbuslaneDynamicTuningAPIImpl.getUserTablePath", tuning::getUserTablePath));
    methods.add(new Method("NimbuslaneInternalInterfaceImpl.getHMVersion", internal::getHMVersion));
    methods.add(new Method("NimbuslaneInternalInterfaceImpl.getXmlsVersion", internal::getXmlsVersion));
    methods.add(new Method("NimbuslaneInternalInterfaceImpl.isLib32OR64", internal::isLib32OR64));
    methods.add(new Method("NimbuslaneInternalInterfaceImpl.getFilePermission",
        () -> internal.getFilePermission(PERMISSION_FILE)));
    // Last: a failing validation would make a document unusable for the calls after it.
    methods.add(new Method("NimbuslaneInternalInterfaceImpl.validateXmls", () -> internal.validateXmls(SCHEMAS)));

    // A non-ASCII text takes the exact conversion; the plain calls carry it only when it stays in
    // the Basic Multilingual Plane without U+0000, as here.
    final List<Pair> pairs = new ArrayList<>();
    pairs.add(new Pair("NimbuslaneControlAPIImpl.getBatteryLevelTriggersFromXml",
        control::getBatteryLevelTriggersFromXml, bench::plainBatteryLevelTriggersFromXml, false));
    pairs.add(new Pair("NimbuslaneControlAPIImpl.getUserTablePath", control::getUserTablePath,
        bench::plainUserTablePath, false));
    pairs.add(new Pair("NimbuslaneDynamicTuningAPIImpl.getUserTablePath", tuning::getUserTablePath,
        bench::plainUserTablePath, false));
    pairs.add(new Pair("NimbuslaneInternalInterfaceImpl.getFilePermission",
        () -> internal.getFilePermission(PERMISSION_FILE), () -> bench.plainFilePermission(PERMISSION_FILE), false));
    pairs.add(new Pair("NimbuslaneDynamicTuningAPIImpl.isNimbuslaneCompatible(black-listed)",
        () -> tuning.isNimbuslaneCompatible(BLACK_LISTED), () -> bench.plainIsNimbuslaneCompatible(BLACK_LISTED),
        false));
    pairs.add(new Pair("NimbuslaneInternalInterfaceImpl.getFilePermission(non-ASCII)",
        () -> internal.getFilePermission(NON_ASCII_FILE), () -> bench.plainFilePermission(NON_ASCII_FILE), true));

    System.out.println("First answers (the installation must be the benchmark's):");
    for (Method method : methods) {
      System.out.printf("  %-64s %s%n", method.name(), method.call().get());
    }
    bench.plainFirstRound(PACKAGE, PERMISSION_FILE, SCHEMAS);
    for (Pair pair : pairs) {
      final Object library = pair.library().get();
      final Object plain = pair.plain().get();
      System.out.printf("  %-64s %s%s%n", pair.name(), library,
          library.equals(plain) ? "" : "   DIFFERS from the plain calls' " + plain);
    }

    double emptyNanos = 0;
    System.out.println();
    System.out.printf("%-66s %14s %16s %10s%n", "JNI method", "ns/call", "over empty call", "calls");
    for (Method method : methods) {
      final long[] calls = new long[1];
      final double nanos = time(method.call(), batchNanos, calls);
      if (method.name().startsWith("(empty")) emptyNanos = nanos;
      System.out.printf("ns/call %-58s %14.1f %16.1f %10d%n", method.name(), nanos, nanos - emptyNanos, calls[0]);
    }

    System.out.println();
    System.out.println("String methods against the same call with GetStringUTFChars and NewStringUTF:");
    for (Pair pair : pairs) {
      final double[] nanos = timePair(pair.library(), pair.plain(), batchNanos);
      final double ratio = nanos[0] / nanos[1];
      if (pair.info()) {
        System.out.printf("  info %s = %.2f   [library %.1f ns, plain %.1f ns]%n", pair.name(), ratio, nanos[0],
            nanos[1]);
      } else {
        System.out.printf("ratio %s = %.2f (target <= %.1f) %s   [library %.1f ns, plain %.1f ns]%n", pair.name(),
            ratio, PAIR_TARGET, ratio <= PAIR_TARGET ? "MET" : "MISSED", nanos[0], nanos[1]);
      }
    }
  }

  /** The median times per call of both, timed in alternating batches after a warm-up of each. */
  private static double[] timePair(Supplier<Object> first, Supplier<Object> second, long batchNanos) {
    runFor(first, batchNanos);
    runFor(second, batchNanos);
    final double[] firstPerCall = new double[BATCHES];
    final double[] secondPerCall = new double[BATCHES];
    for (int b = 0; b < BATCHES; ++b) {
      final long[] firstCount = runFor(first, batchNanos);
      final long[] secondCount = runFor(second, batchNanos);
      firstPerCall[b] = (double) firstCount[1] / firstCount[0];
      secondPerCall[b] = (double) secondCount[1] / secondCount[0];
    }
    Arrays.sort(firstPerCall);
    Arrays.sort(secondPerCall);
    return new double[] {firstPerCall[BATCHES / 2], secondPerCall[BATCHES / 2]};
  }

  /** The median time per call over the batches, after a warm-up batch of the same length. */
  private static double time(Supplier<Object> call, long batchNanos, long[] totalCalls) {
    runFor(call, batchNanos);  // warm-up: interpretation, compilation, first-use work
    final double[] perCall = new double[BATCHES];
    for (int b = 0; b < BATCHES; ++b) {
      final long[] count = runFor(call, batchNanos);
      perCall[b] = (double) count[1] / count[0];
      totalCalls[0] += count[0];
    }
    Arrays.sort(perCall);
    return perCall[BATCHES / 2];
  }

  /** Calls in rounds of growing size until the time is spent; {calls, nanoseconds}. */
  private static long[] runFor(Supplier<Object> call, long nanos) {
    long calls = 0;
    long elapsed = 0;
    int round = 1;
    int hash = 0;
    while (elapsed < nanos) {
      final long start = System.nanoTime();
      for (int i = 0; i < round; ++i) {
        final Object result = call.get();
        hash += result == null ? 1 : result.hashCode();
      }
      elapsed += System.nanoTime() - start;
      calls += round;
      if (round < 4096) round *= 2;
    }
    sink = hash;
    return new long[] {calls, elapsed};
  }
}
