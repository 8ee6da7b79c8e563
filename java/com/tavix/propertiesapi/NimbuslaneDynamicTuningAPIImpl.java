package com.tavix.propertiesapi;

/** Per-application questions of the dynamic tuning, answered by libHalcyonmeter_base. */
public class NimbuslaneDynamicTuningAPIImpl {
  static {
    System.loadLibrary("Halcyonmeter_base");
  }

  public native void initNlCompatibilityDb();

  public native boolean isNimbuslaneCompatible(String apkName);

  public native boolean isNimbuslaneApproved(String apkName);

  public native String getUserTablePath();
}
