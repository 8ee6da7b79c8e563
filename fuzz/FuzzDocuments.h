// Fixed configuration documents for the targets that need an installed product: every kind of
// list (priority, prefix and regular-expression black lists; exact and regular-expression white
// lists of the customer, the main white list) and a few per-application sections.
#pragma once

namespace tavix_fuzz {

// fuzz_app_names installs the documents at all three paths, fuzz_cache only the main and customer
// ones.
constexpr char kCommonDocumentPath[] = "/system/etc/tavix/NimbuslaneCommonConfig.xml";
constexpr char kMainDocumentPath[] = "/system/etc/tavix/NimbuslaneConfig.xml";
// Encrypted with kFuzzCustomerKey, the key that the main document names.
constexpr char kCustomerDocumentPath[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xenc";
// The directory that user_table_path in kCommonDocument names; the two texts have to change
// together.
constexpr char kUserTablePath[] = "/data/tables";

// LLVMFuzzerInitialize of fuzz_app_names relies on these entries: org.test.x has to match
// ^org\.test\. and com.vendor.launcher has to be listed, while com.example.viewer must match
// nothing here. The unclosed bracket and the entry whose first attribute is not name stand between
// usable patterns, so a reader has to get past them to reach tools$.
constexpr char kCommonDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<Nimbuslane_common>\n"
    "  <user_table_path>/data/tables</user_table_path>\n"
    "  <priority_black_list>com.example.blocked com.vendor.launcher _9lives</priority_black_list>\n"
    "  <prefix_bl>com.adware org.spam</prefix_bl>\n"
    "  <regex_bl>\n"
    "    <app_regex name=\"^org\\.test\\.\"/>\n"
    "    <app_regex name=\"[unclosed\"/>\n"
    "    <app_regex id=\"x\" name=\"skipped\"/>\n"
    "    <app_regex name=\"tools$\"/>\n"
    "    <app_regex name=\"\\(a*\\)*b\"/>\n"
    "  </regex_bl>\n"
    "</Nimbuslane_common>\n";

// The customer_key text has to equal kFuzzCustomerKey, under which the customer document is
// encrypted; the targets check at start that both documents installed. The name _9lives is also in
// the priority black list of kCommonDocument, so one name meets both kinds of list.
constexpr char kMainDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<tavix>\n"
    "  <svn_version>4711</svn_version>\n"
    "  <state>0</state>\n"
    "  <ovic_factor>2</ovic_factor>\n"
    "  <OvicLutMethod>igc</OvicLutMethod>\n"
    "  <customer><customer_name>Fuzz</customer_name><customer_key>FuzzCustomerK3y!</customer_key></customer>\n"
    "  <default><power_states><normal_save><ovic_param_gp>curve_g1</ovic_param_gp>"
    "<ovic_param_fs>curve_g1</ovic_param_fs></normal_save></power_states></default>\n"
    "  <apps>\n"
    "    <app name=\"com.example.reader\"><power_states><high_save><ovic_param_gp>curve_g2</ovic_param_gp>"
    "</high_save></power_states></app>\n"
    "    <app name=\"_9lives\"/>\n"
    "    <app name=\".system.bin.tool\"/>\n"
    "  </apps>\n"
    "</tavix>\n";

// com.example.viewer passes by its exact entry and com.example.games.chess by the pattern
// ^com\.example\.games\., and fuzz_app_names checks both at start. The pattern it's carries an
// apostrophe, which would end a single-quoted XPath string, and [bad is a malformed expression
// ahead of the good one.
constexpr char kCustomerDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<client>\n"
    "  <state>2</state>\n"
    "  <default><power_states><normal_save><ovic_param_gp>curve_g2</ovic_param_gp></normal_save>"
    "</power_states></default>\n"
    "  <apps>\n"
    "    <app name=\"com.example.viewer\"><power_states><ultra_save><ovic_param_fs>curve_g1</ovic_param_fs>"
    "</ultra_save></power_states></app>\n"
    "  </apps>\n"
    "  <apps_regex>\n"
    "    <app name=\"[bad\"/>\n"
    "    <app name=\"^com\\.example\\.games\\.\"><power_states><high_save><ovic_param_gp>curve_g3</ovic_param_gp>"
    "</high_save></power_states></app>\n"
    "    <app name=\"it's\"/>\n"
    "    <app name=\"^a\\{1,200\\}$\"/>\n"
    "  </apps_regex>\n"
    "</client>\n";

}  // namespace tavix_fuzz
