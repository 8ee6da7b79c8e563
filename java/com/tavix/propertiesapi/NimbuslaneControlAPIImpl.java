package com.tavix.propertiesapi;

/** Power-state queries of the control panel, answered by libHalcyonmeter_base. */
public class NimbuslaneControlAPIImpl {
  static {
    System.loadLibrary("Halcyonmeter_base");
  }

  public native long getHMVersion();

  public native int getState();

  public native String getBatteryLevelTriggersFromXml();

  public native String getUserTablePath();
}
