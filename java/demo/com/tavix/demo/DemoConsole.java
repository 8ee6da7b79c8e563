package com.tavix.demo;

import com.tavix.propertiesapi.NimbuslaneControlAPIImpl;
import com.tavix.propertiesapi.NimbuslaneDynamicTuningAPIImpl;
import com.tavix.propertiesapi.NimbuslaneInternalInterfaceImpl;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Calls each native method of the product's Java classes and prints the answers as a table.
 *
 * <p>Usage: {@code DemoConsole [CONFIG_DIR] [PACKAGE ...]}. CONFIG_DIR (an argument that begins with
 * '/') is the installed configuration directory, by default /system/etc/tavix: its "schemas"
 * directory is validated and the permissions of its entries are shown. Each PACKAGE is asked for
 * compatibility and approval; without any, the process's own name is asked.
 */
public final class DemoConsole {
  private static final String CONTROL = "NimbuslaneControlAPIImpl";
  private static final String INTERNAL = "NimbuslaneInternalInterfaceImpl";
  private static final String TUNING = "NimbuslaneDynamicTuningAPIImpl";
  private static final String ROW = "%-32s %-31s %-48s %s%n";

  public static void main(String[] args) throws IOException {
    String configDir = "/system/etc/tavix";
    List<String> packages = new ArrayList<>();
    for (String arg : args) {
      if (arg.equals("-h") || arg.equals("--help")) {
        System.out.println("usage: DemoConsole [CONFIG_DIR] [PACKAGE ...]");
        return;
      }
      if (arg.startsWith("/")) {
        configDir = arg;
      } else {
        packages.add(arg);
      }
    }
    if (packages.isEmpty()) {
      packages.add(processName());
    }

    NimbuslaneControlAPIImpl control = new NimbuslaneControlAPIImpl();
    NimbuslaneInternalInterfaceImpl internal = new NimbuslaneInternalInterfaceImpl();
    NimbuslaneDynamicTuningAPIImpl tuning = new NimbuslaneDynamicTuningAPIImpl();

    System.out.println("libHalcyonmeter_base demo: process " + processName() + ", configuration " + configDir);
    System.out.println();
    System.out.printf(ROW, "class", "method", "argument", "answer");
    System.out.printf(ROW, "-----", "------", "--------", "------");
    row(INTERNAL, "isLib32OR64", "", internal.isLib32OR64() + " bits");
    row(CONTROL, "getHMVersion", "", control.getHMVersion());
    row(INTERNAL, "getHMVersion", "", internal.getHMVersion());
    row(TUNING, "getUserTablePath", "", quote(tuning.getUserTablePath()));
    row(CONTROL, "getUserTablePath", "", quote(control.getUserTablePath()));
    row(INTERNAL, "getXmlsVersion", "", internal.getXmlsVersion());
    tuning.initNlCompatibilityDb();
    row(TUNING, "initNlCompatibilityDb", "", "(done)");
    row(INTERNAL, "getXmlsVersion", "(after initNlCompatibilityDb)", internal.getXmlsVersion());
    row(CONTROL, "getBatteryLevelTriggersFromXml", "(before any state query)",
        quote(control.getBatteryLevelTriggersFromXml()));
    row(CONTROL, "getState", "", stateName(control.getState()));
    row(CONTROL, "getBatteryLevelTriggersFromXml", "", quote(control.getBatteryLevelTriggersFromXml()));
    String schemas = configDir + "/schemas";
    row(INTERNAL, "validateXmls", schemas, internal.validateXmls(schemas));
    for (String pkg : packages) {
      row(TUNING, "isNimbuslaneCompatible", pkg, tuning.isNimbuslaneCompatible(pkg));
      row(TUNING, "isNimbuslaneApproved", pkg, tuning.isNimbuslaneApproved(pkg));
    }
    for (String file : filesOf(configDir)) {
      row(INTERNAL, "getFilePermission", file, quote(internal.getFilePermission(file)));
    }
  }

  private static void row(String className, String method, String argument, Object answer) {
    System.out.printf(ROW, className, method, argument, answer);
  }

  private static String quote(String s) {
    return s == null ? "null" : "\"" + s + "\"";
  }

  private static String stateName(int state) {
    switch (state) {
      case 0:
        return "0 (off)";
      case 2:
        return "2 (normal save)";
      case 3:
        return "3 (high save)";
      case 4:
        return "4 (ultra save)";
      default:
        return state + " (not a power state)";
    }
  }

  // The directory itself and its entries, sorted.
  private static List<String> filesOf(String dir) {
    List<String> files = new ArrayList<>();
    files.add(dir);
    String[] names = new File(dir).list();
    if (names != null) {
      Arrays.sort(names);
      for (String name : names) {
        files.add(dir + "/" + name);
      }
    }
    return files;
  }

  private static String processName() throws IOException {
    String cmdline = Files.readString(Path.of("/proc/self/cmdline"), StandardCharsets.ISO_8859_1);
    return cmdline.split("\0", -1)[0];
  }
}
