package com.tavix.propertiesapi;

/** Installation checks of the product, answered by libHalcyonmeter_base. */
public class NimbuslaneInternalInterfaceImpl {
  static {
    System.loadLibrary("Halcyonmeter_base");
  }

  public native long getHMVersion();

  public native boolean validateXmls(String dirPath);

  public native long getXmlsVersion();

  public native int isLib32OR64();

  public native String getFilePermission(String file);
}
