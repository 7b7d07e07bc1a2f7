// The assessment library: the JSON reader's bounds, every signal rule on
// its own, the document shape, the device keys and the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillmar_assess.h"
#include "tests/assess/colliding_names.h"
#include "tools/assess/assessment.h"
#include "tools/assess/document_paths.h"
#include "tools/assess/replay_memory.h"
#include "tools/assess/signal_rules.h"

namespace quillmar {
namespace {

// A document as an ordered tree built from dotted leaf paths, so that a
// case can change, add or remove one value of a clean document.
class TestDocument {
 public:
  TestDocument(std::initializer_list<std::pair<const char*, const char*>> leaves) {
    for (const auto& [path, raw] : leaves) set(path, raw);
  }

  TestDocument& set(const std::string& path, const std::string& raw) {
    Node* node = &root_;
    std::size_t from = 0;
    while (true) {
      const std::size_t dot = path.find('.', from);
      const std::string key = path.substr(from, dot == std::string::npos ? dot : dot - from);
      node = child(node, key);
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    node->raw = raw;
    node->children.clear();
    return *this;
  }

  TestDocument& remove(const std::string& path) {
    Node* parent = &root_;
    std::size_t from = 0;
    std::size_t dot = path.find('.');
    while (dot != std::string::npos) {
      parent = child(parent, path.substr(from, dot - from));
      from = dot + 1;
      dot = path.find('.', from);
    }
    const std::string key = path.substr(from);
    auto& kids = parent->children;
    kids.erase(
        std::remove_if(kids.begin(), kids.end(), [&](const Node& node) { return node.key == key; }),
        kids.end());
    return *this;
  }

  std::string text() const { return write(root_); }

 private:
  struct Node {
    std::string key;
    std::string raw;  // a leaf's JSON text; empty for an object
    std::vector<Node> children;
  };

  static Node* child(Node* node, const std::string& key) {
    node->raw.clear();
    for (Node& existing : node->children) {
      if (existing.key == key) return &existing;
    }
    node->children.push_back(Node{key, {}, {}});
    return &node->children.back();
  }

  static std::string write(const Node& node) {
    if (!node.raw.empty()) return node.raw;
    std::string out = "{";
    for (const Node& kid : node.children) {
      if (out.size() > 1) out += ",";
      out += "\"" + kid.key + "\":" + write(kid);
    }
    return out + "}";
  }

  Node root_;
};

// A clean phone: every value agrees with the others.
TestDocument cleanPhone() {
  return TestDocument{
      {"device.app", R"("Quillmar Demo")"},
      {"device.vendor", R"("com.pelorix.demo")"},
      {"device.model1", R"("quenby")"},
      {"device.dmodel", R"("Q-Tab 8")"},
      {"device.dname", R"("")"},
      {"device.osver", R"("9")"},
      {"device.build", R"("42")"},
      {"device.release", R"("4.2.0")"},
      {"device.br", R"("57")"},
      {"device.bs", R"("2")"},
      {"device.plugState", R"("1")"},
      {"device.health", R"("2")"},
      {"device.androidId", R"("$unknown")"},
      {"device.coun", R"("")"},
      {"device.lang", R"("en")"},
      {"device.dw", R"("1080")"},
      {"device.dh", R"("2340")"},
      {"device.idv", R"("867530902113456")"},
      {"device.meid", R"("A0000049ABCDEF")"},
      {"device.carrier", R"("T-Mobile")"},
      {"device.radio", R"("LTE")"},
      {"device.ip.wlan0", R"("192.168.1.23")"},
      {"device.ip.rmnet0", R"("10.112.5.41")"},
      {"device.dns", R"(["192.168.1.1", "8.8.8.8"])"},
      {"device.jbd",
       R"("{\"jbd\":\"0\",\"isBootUnlocked\":\"0\",\"isCustomBuild\":\"0\",\"evidence\":[]}")"},
      {"device.mac", R"("02:00:00:00:00:00")"},
      {"device.mems", R"("5823412")"},
      {"device.os", R"("android")"},
      {"device.py", R"("0")"},
      {"device.cpuname", R"("Qualcomm Technologies, Inc SM8150")"},
      {"device.loc.lat", R"("37.422")"},
      {"device.loc.lng", R"("-122.084")"},
      {"device.mLinuxKernal", R"("4.14.186")"},
      {"device.baseBand", R"("21C20B686S000C000,21C20B686S000C000")"},
      {"device.baseinn", R"("QKQ1.190716.003")"},
      {"device.isHaveHook.isHaveXposed", R"("0")"},
      {"device.isHaveHook.isHaveSubstrate", R"("0")"},
      {"device.isHaveHook.isHaveFrida", R"("0")"},
      {"device.xposedInfo.xposedApp", R"("0")"},
      {"device.xposedInfo.xposedImei", R"("0")"},
      {"device.xposedInfo.xposedSerial", R"("0")"},
      {"device.xposedInfo.xposedSsid", R"("0")"},
      {"device.xposedInfo.xposedMac", R"("0")"},
      {"device.xposedInfo.xposedAddress", R"("0")"},
      {"device.xposedInfo.xposedAndroidId", R"("0")"},
      {"device.xposedInfo.xposedImsi", R"("0")"},
      {"device.xposedInfo.xposedLatitude", R"("0")"},
      {"device.xposedInfo.xposedLongitude", R"("0")"},
      {"device.emulator.checkEmulator", R"("0")"},
      {"device.emulator.checkBuild", R"("0")"},
      {"device.emulator.checkPkg", R"("0")"},
      {"device.emulator.checkMac", R"("0")"},
      {"device.emulator.checkPipes", R"("0")"},
      {"device.emulator.checkQEmuDriverFile", R"("0")"},
      {"device.emulator.checkHasBlueTooth", R"("0")"},
      {"device.emulator.checkHasLightSensorManager", R"("0")"},
      {"device.emulator.checkCpuInfo", R"("0")"},
      {"device.emulator.emulatorData", R"("0")"},
      {"device.debug.isOpenDebug", R"("0")"},
      {"device.debug.isDebugVersion", R"("0")"},
      {"device.debug.isDebugging", R"("0")"},
      {"device.debug.isReadProcStatus", R"("0")"},
      {"device.debug.isAllowMockLocation", R"("0")"},
      {"device.checkVirtual.checkByPrivateFilePath", R"("0")"},
      {"device.checkVirtual.checkByMultiApkPackageName", R"("0")"},
      {"device.checkVirtual.checkByHasSameUid", R"("0")"},
      {"device.dpSerial.pelorix", R"("0")"},
      {"device.dpSerial.tencent", R"("0")"},
      {"device.dpSerial.system", R"("0")"},
      {"device.dpSerial.pelorixFile", R"("0")"},
      {"device.dpSerial.tencentFile", R"("0")"},
      {"device.dpSerial.systemFile", R"("0")"},
      {"device.ssid", R"("QuillmarLab")"},
      {"device.bssid", R"("a4:91:b1:2c:3d:4e")"},
      {"device.wifiinfo.BSSID", R"("a4:91:b1:2c:3d:4e")"},
      {"device.wifiinfo.nIpAddress", R"("192.168.1.23")"},
      {"device.wifiinfo.MacAddress", R"("02:00:00:00:00:00")"},
      {"device.wifiinfo.NetworkId", R"("3")"},
      {"device.wifiinfo.LinkSpeed", R"("433")"},
      {"device.wifiinfo.Rssi", R"("-52")"},
      {"device.wifiinfo.SupplicantState", R"("COMPLETED")"},
      {"unique.br_list.man", R"("Quenby")"},
      {"unique.br_list.man_s", R"("Quenby")"},
      {"unique.br_list.br", R"("quenby")"},
      {"unique.br_list.br_s", R"("quenby")"},
      {"unique.br_list.model", R"("Q-Tab 8")"},
      {"unique.br_list.model_s", R"("Q-Tab 8")"},
      {"unique.br_list.release", R"("9")"},
      {"unique.br_list.release_s", R"("9")"},
      {"unique.br_list.api", R"("28")"},
      {"unique.br_list.api_s", R"("28")"},
      {"unique.br_list.product", R"("qtab8")"},
      {"unique.br_list.product_s", R"("qtab8")"},
      {"unique.br_list.a", R"("armeabi-v7a")"},
      {"unique.br_list.a_list", R"("armeabi-v7a,armeabi")"},
      {"unique.br_list.arch", R"("armv7l")"},
      {"unique.br_list.model_name", R"("QTAB8-WIFI")"},
      {"unique.br_list.har", R"("mt6765")"},
      {"unique.t.app", R"("2023-11-14 22:13:21#1700000001.100000000")"},
      {"unique.t.da", R"("2023-11-14 22:13:19#1699999999.900000000")"},
      {"unique.t.d", R"("2023-11-14 22:13:20#1700000000.000000000")"},
      {"unique.mo", R"("0")"},
      {"unique.boot", R"("9b1c2d3e-4f50-4a6b-8c7d-0e1f2a3b4c5d")"},
      {"unique.path", R"("/data/user/0/com.pelorix.demo/files")"},
      {"unique.br_info.capacity", R"("4000")"},
      {"unique.br_info.technology", R"("Li-ion")"},
      {"unique.p_info.z_version", R"("zygote32")"},
      {"unique.p_info.id", R"("2")"},
      {"unique.p_info.name", R"("zygote64")"},
      {"unique.mo_pro", R"(["zygote64", "system_server"])"},
      {"unique.core", R"("0-3,6-7")"},
      {"unique.clock", R"("-2001000")"},
      {"unique.part", R"("/dev/block/dm-0")"},
      {"unique.c_mod", R"("SM8150")"},
      {"unique.s", R"("mt6765")"},
      {"unique.ken", R"("4.14.186 #1 SMP PREEMPT Wed Mar 3 10:21:09 CST 2021")"},
      {"unique.mem", R"("7834624")"},
      {"unique.flash", R"("EMC32G0x000090")"},
      {"unique.acc", R"("ACC:QMA7981\nrange=4g")"},
      {"unique.touch", R"("qt5x46 fw=3.1")"},
  };
}

std::vector<std::string> detected(const Assessment& assessment) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (signalState(assessment.signals[i]) == SignalState::kDetected) {
      names.emplace_back(kSignalNames[i]);
    }
  }
  return names;
}

// "name=state" of each signal that is not clear.
std::vector<std::string> notClear(const Assessment& assessment) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const SignalState state = signalState(assessment.signals[i]);
    if (state != SignalState::kClear) {
      names.push_back(std::string(kSignalNames[i]) + "=" +
                      kStateNames[static_cast<std::size_t>(state)]);
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(AssessSignals, CleanPhoneHasNoSignalAndFitsTheShape) {
  const Assessment assessment = assess(cleanPhone().text(), AssessOptions());
  EXPECT_TRUE(notClear(assessment).empty()) << joined(notClear(assessment));
  EXPECT_EQ(assessment.coverage.couldNot, 0u);
  EXPECT_GT(assessment.coverage.ran, 0u);
  EXPECT_TRUE(assessment.schemaValid) << joined(assessment.schemaErrors);
  EXPECT_EQ(assessment.key.stable.size(), 64u);
  EXPECT_EQ(assessment.key.build.size(), 64u);
}

// One change to the clean phone: a path and its new JSON value, or a
// removal when the value is null.
struct Edit {
  std::string path;
  std::optional<std::string> raw;  // nullopt: removed
};

struct RuleCase {
  const char* name;
  std::vector<Edit> edits;
  const char* signal;    // null: no signal at all
  const char* evidence;  // a part of one evidence line
};

TestDocument edited(const std::vector<Edit>& edits) {
  TestDocument doc = cleanPhone();
  for (const Edit& edit : edits) {
    if (edit.raw) {
      doc.set(edit.path, *edit.raw);
    } else {
      doc.remove(edit.path);
    }
  }
  return doc;
}

#define BR "unique.br_list."
const std::vector<RuleCase>& ruleCases() {
  static const std::vector<RuleCase> kCases = {
      {"jbd verdict", {{"device.jbd", R"("1")"}}, "root", "device.jbd: the companion's root check"},
      {"jbd JSON text with evidence",
       {{"device.jbd", R"("{\"jbd\":\"1\",\"evidence\":[\"jbd: file /system/xbin/su\"]}")"}},
       "root",
       "device.jbd: \"jbd: file /system/xbin/su\""},
      {"jbd JSON text, nothing found",
       {{"device.jbd", R"("{\"jbd\":\"0\",\"evidence\":[]}")"}},
       nullptr,
       nullptr},
      {"bootloader unlocked",
       {{"device.jbd",
         R"("{\"jbd\":\"0\",\"isBootUnlocked\":\"1\",\"isCustomBuild\":\"0\",)"
         R"(\"evidence\":[\"isBootUnlocked: prop ro.boot.verifiedbootstate=orange\"]}")"}},
       "unlocked_bootloader",
       "device.jbd: \"isBootUnlocked: prop ro.boot.verifiedbootstate=orange\""},
      {"custom build",
       {{"device.jbd", R"("{\"jbd\":\"0\",\"isBootUnlocked\":\"0\",\"isCustomBuild\":\"1\",)"
                       R"(\"evidence\":[\"isCustomBuild: prop ro.debuggable=1\"]}")"}},
       "custom_build",
       "device.jbd: \"isCustomBuild: prop ro.debuggable=1\""},
      {"emulator check with its evidence",
       {{"device.emulator.checkPipes", R"("1")"},
        {"device.emulator.evidence", R"(["checkPipes: file /dev/qemu_pipe", "other: x"])"}},
       "emulator",
       "device.emulator.evidence: \"checkPipes: file /dev/qemu_pipe\""},
      {"emulator check that could not look",
       {{"device.emulator.checkPipes", R"("-1")"}},
       nullptr,
       nullptr},
      {"hook framework",
       {{"device.isHaveHook.isHaveFrida", R"("1")"}},
       "hooked",
       "device.isHaveHook.isHaveFrida: the companion found a hook framework"},
      {"hooked value",
       {{"device.xposedInfo.xposedImei", R"("1")"}},
       "hooked",
       "device.xposedInfo.xposedImei"},
      {"debugger attached",
       {{"device.debug.isDebugging", R"("1")"}},
       "debugged",
       "device.debug.isDebugging"},
      {"process traced",
       {{"device.debug.isReadProcStatus", R"("1")"}},
       "debugged",
       "device.debug.isReadProcStatus"},
      {"debuggable build",
       {{"device.debug.isDebugVersion", R"("1")"}},
       "debugged",
       "device.debug.isDebugVersion"},
      {"USB debugging on is not a debugger",
       {{"device.debug.isOpenDebug", R"("1")"}},
       nullptr,
       nullptr},
      {"mock locations allowed",
       {{"device.debug.isAllowMockLocation", R"("1")"}},
       "mock_location",
       "device.debug.isAllowMockLocation"},
      {"mock fix", {{"device.loc.mock", R"("1")"}}, "mock_location", "device.loc.mock"},
      {"virtual app check",
       {{"device.checkVirtual.checkByHasSameUid", R"("1")"}},
       "virtual_app",
       "device.checkVirtual.checkByHasSameUid"},
      {"root tool version",
       {{"unique.su_v", R"("24.3:QUILLSU")"}},
       "root",
       "unique.su_v: a root tool answers su -v (\"24.3:QUILLSU\")"},
      {"su without a version",
       {{"unique.su_v", R"("su: inaccessible or not found")"}},
       nullptr,
       nullptr},
      {"emulator hardware", {{BR "har", R"("Ranchu")"}}, "emulator", BR "har"},
      {"emulator board", {{"unique.s", R"("goldfish")"}}, "emulator", "unique.s"},
      {"emulator product name",
       {{BR "product", R"("sdk_gphone_x86")"}, {BR "product_s", R"("sdk_gphone_x86")"}},
       "emulator",
       BR "product: an emulator image's product"},
      {"generic product",
       {{BR "product", R"("sdk")"}, {BR "product_s", R"("sdk")"}},
       "emulator",
       BR "product"},
      {"emulator model",
       {{BR "model", R"("Android SDK built for x86")"},
        {BR "model_s", R"("Android SDK built for x86")"},
        {"device.dmodel", R"("Android SDK built for x86")"}},
       "emulator",
       BR "model"},
      {"emulator maker",
       {{BR "man", R"("Genymotion")"}, {BR "man_s", R"("Genymotion")"}},
       "emulator",
       BR "man"},
      {"emulator image's brand",
       {{BR "br", R"("generic_x86_64")"},
        {BR "br_s", R"("generic_x86_64")"},
        {"device.model1", R"("generic_x86_64")"}},
       "emulator",
       BR "br: an emulator image's brand"},
      // Weak: each counts only beside a weak finding of another kind.
      {"generic brand beside a missing sensor",
       {{BR "br", R"("generic")"},
        {BR "br_s", R"("generic")"},
        {"device.model1", R"("generic")"},
        {"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.evidence", R"(["checkHasLightSensorManager: sensor no light sensor"])"}},
       "emulator",
       BR "br: a generic image's brand (\"generic\") (weak: generic build)"},
      {"generic product beside a missing sensor",
       {{BR "product", R"("generic_arm64")"},
        {BR "product_s", R"("generic_arm64")"},
        {"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.evidence", R"(["checkHasLightSensorManager: sensor no light sensor"])"}},
       "emulator",
       BR "product: a generic image's product"},
      {"generic brand alone",
       {{BR "br", R"("generic")"}, {BR "br_s", R"("generic")"}, {"device.model1", R"("generic")"}},
       nullptr,
       nullptr},
      {"ARM processor name on x86",
       {{BR "a", R"("x86_64")"}, {BR "a_list", R"("x86_64,x86")"}, {BR "arch", R"("x86_64")"}},
       "emulator",
       "device.cpuname: an ARM processor's name on an x86 system"},
      {"files directory of another package",
       {{"unique.path", R"("/data/data/com.lbe.parallel/parallel/0/com.pelorix.demo/files")"},
        {"unique.mo", R"("1")"}},
       "virtual_app",
       "unique.path: not the package's own files directory"},
      {"own data directory hidden",
       {{"unique.path", R"("/data/user/0/com.lbe.parallel/virtual/com.pelorix.demo/files")"}},
       "virtual_app",
       "unique.mo: the process cannot list its own data directory"},
      {"files directory of another user",
       {{"unique.path", R"("/data/user/10/com.pelorix.demo/files")"}},
       nullptr,
       nullptr},
      {"files directory of a clone user",
       {{"unique.path", R"("/data/user/999/com.pelorix.demo/files")"}},
       "virtual_app",
       "unique.path: the files directory of a vendor's app-clone user"},
      {"files directory on adopted storage",
       {{"unique.path", R"("/mnt/expand/0a1b2c3d/user/0/com.pelorix.demo/files")"}},
       nullptr,
       nullptr},
      {"files directory in device-protected storage",
       {{"unique.path", R"("/data/user_de/0/com.pelorix.demo/files")"}},
       nullptr,
       nullptr},
      {"device-protected files directory on adopted storage",
       {{"unique.path", R"("/mnt/expand/0a1b2c3d/user_de/10/com.pelorix.demo/files")"}},
       nullptr,
       nullptr},
      {"device-protected files directory of a clone user",
       {{"unique.path", R"("/data/user_de/999/com.pelorix.demo/files")"}},
       "virtual_app",
       "unique.path: the files directory of a vendor's app-clone user"},
      {"parent not the zygote",
       {{"unique.p_info.name", R"("frida-server")"}},
       "hooked",
       "unique.p_info.name: the app was not started by the zygote"},
      {"parent a debugger",
       {{"unique.p_info.name", R"("gdbserver")"}},
       "debugged",
       "unique.p_info.name: the app was started by a debugger"},
      {"maker property and getprop",
       {{BR "man_s", R"("Other")"}},
       "tampered",
       BR "man: the property"},
      {"brand property and getprop",
       {{BR "br_s", R"("other")"}},
       "tampered",
       BR "br: the property"},
      {"model property and getprop",
       {{BR "model_s", R"("Q-Tab 8 Pro")"}},
       "tampered",
       BR "model: the property and getprop differ: \"Q-Tab 8\" against " BR "model_s"},
      {"release property and getprop", {{BR "release_s", R"("10")"}}, "tampered", BR "release:"},
      {"API property and getprop", {{BR "api_s", R"("29")"}}, "tampered", BR "api:"},
      {"product property and getprop",
       {{BR "product_s", R"("qtab8pro")"}},
       "tampered",
       BR "product:"},
      {"long model cut by the C library",
       {{BR "model", "\"" + std::string(91, 'M') + "\""},
        {BR "model_s", "\"" + std::string(120, 'M') + "\""},
        {"device.dmodel", "\"" + std::string(91, 'M') + "\""}},
       nullptr,
       nullptr},
      {"brand of device and unique",
       {{"device.model1", R"("quenby-x")"}},
       "tampered",
       "device.model1: the brand differs"},
      {"model of device and unique",
       {{"device.dmodel", R"("Q-Tab 9")"}},
       "tampered",
       "device.dmodel: the model differs"},
      {"unique unreadable, device read", {{"unique", R"("$unknown")"}}, nullptr, nullptr},
      {"release of device and unique",
       {{"device.osver", R"("10")"}},
       "tampered",
       "device.osver: the OS release differs"},
      {"release unset on both sides",
       {{"device.osver", R"("")"}, {BR "release", std::nullopt}, {BR "release_s", std::nullopt}},
       nullptr,
       nullptr},
      {"release against API level",
       {{BR "release", R"("11")"}, {BR "release_s", R"("11")"}, {"device.osver", R"("11")"}},
       "tampered",
       BR "release: this Android release has another API level"},
      {"release 12 on API 32",
       {{BR "release", R"("12")"},
        {BR "release_s", R"("12")"},
        {"device.osver", R"("12")"},
        {BR "api", R"("32")"},
        {BR "api_s", R"("32")"}},
       nullptr,
       nullptr},
      {"ABI list against the machine",
       {{BR "a", R"("arm64-v8a")"}, {BR "a_list", R"("arm64-v8a")"}},
       "tampered",
       BR "a_list: no ABI of the list runs on this machine"},
      {"primary ABI missing from the list",
       {{BR "a", R"("arm64-v8a")"}},
       "tampered",
       BR "a: the primary ABI is not in the ABI list"},
      {"kernel release",
       {{"device.mLinuxKernal", R"("4.14.190-perf")"}},
       "tampered",
       "device.mLinuxKernal: the kernel release differs"},
      {"kernel text of /proc/version",
       {{"unique.ken", R"("Linux version 4.14.186 (build@host) #1 SMP PREEMPT")"}},
       nullptr,
       nullptr},
      {"unknown zygote",
       {{"unique.p_info.z_version", R"("zygote_custom")"}},
       "tampered",
       "unique.p_info.z_version: not a zygote of Android"},
      {"64-bit zygote without a 64-bit ABI",
       {{"unique.p_info.z_version", R"("zygote64_32")"}},
       "tampered",
       "unique.p_info.z_version: a 64-bit zygote"},
  };
  return kCases;
}
#undef BR

TEST(AssessSignals, EachRuleOnItsOwn) {
  for (const RuleCase& c : ruleCases()) {
    SCOPED_TRACE(c.name);
    const Assessment assessment = assess(edited(c.edits).text(), AssessOptions());
    EXPECT_TRUE(assessment.schemaValid) << joined(assessment.schemaErrors);
    const std::vector<std::string> names = detected(assessment);
    if (c.signal == nullptr) {
      EXPECT_TRUE(names.empty()) << joined(names);
      continue;
    }
    ASSERT_EQ(names, std::vector<std::string>{c.signal}) << joined(names);
    const auto index = static_cast<std::size_t>(
        std::find(std::begin(kSignalNames), std::end(kSignalNames), std::string(c.signal)) -
        std::begin(kSignalNames));
    const std::string evidence = joined(assessment.signals[index].evidence);
    EXPECT_NE(evidence.find(c.evidence), std::string::npos) << evidence;
  }
}

TEST(AssessSignals, EveryRuleHasACaseThatSetsIt) {
  std::vector<std::string> uncovered;
  for (const SignalRule& rule : kSignalRules) {
    bool covered = false;
    for (const RuleCase& c : ruleCases()) {
      if (c.signal == nullptr ||
          std::string(c.signal) != kSignalNames[static_cast<int>(rule.signal)]) {
        continue;
      }
      JsonDocument doc;
      const std::string text = edited(c.edits).text();
      ASSERT_TRUE(doc.parse(text, JsonLimits()));
      covered = covered || !applyRule(rule, doc, documentBase(doc)).empty();
    }
    if (!covered) uncovered.push_back(std::string(rule.paths[0]) + " " + rule.why);
  }
  EXPECT_TRUE(uncovered.empty()) << joined(uncovered);
}

struct StateCase {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::string> notClear;  // "signal=state", in signal order
  const char* text;                   // a part of the assessment's JSON text
};

#define JBD(entries, evidence) "\"{" entries ",\\\"evidence\\\":[" evidence "]}\""
#define NO_SENSOR "\"checkHasLightSensorManager: sensor no light sensor\""

TEST(AssessSignals, StatesWeighEveryFindingAndNameWhatCouldNotLook) {
  const std::vector<StateCase> cases = {
      {"a missing light sensor alone is not an emulator",
       {{"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.evidence", "[" NO_SENSOR "]"}},
       {},
       "(weak: missing hardware)"},
      // Kinds whose one finding is suspected: what shows them innocently shows
      // them on every phone of one app, or is a tool its user installed.
      {"a lone GLib thread: hooked suspected",
       {{"device.isHaveHook.isHaveFrida", R"("1")"},
        {"device.isHaveHook.evidence", R"(["isHaveFrida: thread gdbus"])"}},
       {"hooked=suspected"},
       R"(thread gdbus\" (weak: GLib threads))"},
      {"an installed fake-GPS app alone: mock_location suspected",
       {{"device.debug.isAllowMockLocation", R"("1")"},
        {"device.debug.evidence",
         R"(["isAllowMockLocation: package com.theappninjas.fakegpsjoystick"])"}},
       {"mock_location=suspected"},
       R"("verdict":{"detected":[],"suspected":["mock_location"],"unknown":[]})"},
      {"two weak findings of one kind: suspected",
       {{"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.checkHasBlueTooth", R"("1")"},
        {"device.emulator.evidence",
         "[" NO_SENSOR R"(, "checkHasBlueTooth: value no Bluetooth adapter"])"}},
       {"emulator=suspected"},
       R"("verdict":{"detected":[],"suspected":["emulator"],"unknown":[]})"},
      {"weak findings of two kinds: detected",
       {{"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.checkCpuInfo", R"("1")"},
        {"device.emulator.evidence", "[" NO_SENSOR R"(, "checkCpuInfo: value os.arch=x86_64"])"}},
       {"emulator=detected"},
       R"("verdict":{"detected":["emulator"],"suspected":[],"unknown":[]})"},
      {"one strong finding beside weak ones",
       {{"device.emulator.checkHasLightSensorManager", R"("1")"},
        {"device.emulator.checkPipes", R"("1")"},
        {"device.emulator.evidence",
         "[" NO_SENSOR R"(, "checkPipes: file /dev/goldfish_pipe_dprctd"])"}},
       {"emulator=detected"},
       R"(device.emulator.evidence: \"checkPipes: file /dev/goldfish_pipe_dprctd\"")"},
      {"an older module's retired indicator does not count",
       {{"device.emulator.checkEmulator", R"("1")"},
        {"device.emulator.evidence", R"(["checkEmulator: prop qemu.hw.mainkeys=0"])"}},
       {},
       "(not counted: no longer an indicator)"},
      {"an older module's debuggable build is no root and no debugger",
       {{"device.jbd", JBD(R"(\"jbd\":\"1\")", R"(\"jbd: prop ro.debuggable=1\")")},
        {"device.debug.isDebugVersion", R"("1")"},
        {"device.debug.evidence", R"(["isDebugVersion: prop ro.debuggable=1"])"}},
       {"unlocked_bootloader=unknown", "custom_build=unknown"},
       R"x("why":["device.jbd.isBootUnlocked: could not look (absent)"])x"},
      {"evidence no row knows counts as strong",
       {{"device.emulator.checkPipes", R"("1")"},
        {"device.emulator.evidence", R"(["checkPipes: file /dev/some_new_pipe"])"}},
       {"emulator=detected"},
       "some_new_pipe"},
      {"a found check without evidence counts as strong",
       {{"device.isHaveHook.isHaveFrida", R"("1")"}},
       {"hooked=detected"},
       "device.isHaveHook.isHaveFrida: the companion found a hook framework"},
      {"an entry that could not look",
       {{"device.debug.isReadProcStatus", R"("-1")"}},
       {"debugged=unknown"},
       R"x("why":["device.debug.isReadProcStatus: could not look (\"-1\")"])x"},
      {"a check object replaced by the placeholder",
       {{"device.isHaveHook", R"("$unknown")"}},
       {"hooked=unknown"},
       R"(device.isHaveHook: \"$unknown\", its checks could not look)"},
      {"a check object removed",
       {{"device.checkVirtual", std::nullopt}},
       {"virtual_app=unknown"},
       R"("coverage":{"ran":37,"could_not":3})"},
      {"the root check's text replaced",
       {{"device.jbd", R"("-1")"}},
       {"root=unknown", "unlocked_bootloader=unknown", "custom_build=unknown"},
       R"("unknown":["root","unlocked_bootloader","custom_build"])"},
      {"what could look still finds",
       {{"device.jbd", R"("$unknown")"}, {"unique.su_v", R"("24.3:MAGISKSU")"}},
       {"root=detected", "unlocked_bootloader=unknown", "custom_build=unknown"},
       "unique.su_v"},
      {"the host stand-in's bare root text",
       {{"device.jbd", R"("0")"}},
       {"unlocked_bootloader=unknown", "custom_build=unknown"},
       "could not look (absent from the bare text)"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Assessment assessment = assess(edited(c.edits).text(), AssessOptions());
    EXPECT_EQ(notClear(assessment), c.notClear);
    const std::string text = assessmentJson(assessment);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}
#undef JBD
#undef NO_SENSOR

// A forged list longer than the module writes: only its first texts are
// weighed, each cut, and the evidence keeps its bound.
TEST(AssessSignals, AForgedEvidenceListIsWeighedWithinItsBound) {
  std::string list = "[";
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) list += ",";
    list += "\"checkBuild: value Build.FINGERPRINT=generic" + std::string(1000, 'x') + "\"";
  }
  list += "]";
  const Assessment assessment = assess(
      edited({{"device.emulator.checkBuild", R"("1")"}, {"device.emulator.evidence", list}}).text(),
      AssessOptions());
  const SignalReading& emulator = assessment.signals[static_cast<int>(Signal::kEmulator)];
  EXPECT_LE(emulator.evidence.size(), kMaxEvidencePerSignal);
  for (const std::string& line : emulator.evidence) EXPECT_LE(line.size(), 256u) << line;
  // Sixteen weak findings of one kind, whatever the rest of the list says.
  EXPECT_EQ(emulator.weakKinds.size(), 16u);
  EXPECT_EQ(signalState(emulator), SignalState::kSuspected);
}

TEST(AssessSignals, AnUnreadableDocumentIsUnknownThroughout) {
  for (const char* text : {"not JSON", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(text);
    const Assessment assessment = assess(text, AssessOptions());
    EXPECT_FALSE(assessment.unreadableWhy.empty());
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      const SignalState want = i == static_cast<std::size_t>(Signal::kReplayed)
                                   ? SignalState::kClear
                                   : SignalState::kUnknown;
      EXPECT_EQ(signalState(assessment.signals[i]), want) << kSignalNames[i];
    }
  }
}

TEST(AssessSignals, FailOnNamesSignalsAndMatchesTheirStates) {
  EXPECT_FALSE(parseSignalNames("root,nothing"));
  EXPECT_FALSE(parseSignalNames(""));
  EXPECT_FALSE(parseSignalNames("root,"));
  ASSERT_TRUE(parseSignalNames("all"));
  EXPECT_TRUE(parseSignalNames("all")->all());
  const SignalSet emulator = *parseSignalNames("root,emulator");
  const Assessment suspected =
      assess(edited({{"device.emulator.checkHasLightSensorManager", R"("1")"},
                     {"device.emulator.checkHasBlueTooth", R"("1")"},
                     {"device.emulator.evidence",
                      R"(["checkHasLightSensorManager: sensor no light sensor",)"
                      R"( "checkHasBlueTooth: value no Bluetooth adapter"])"}})
                 .text(),
             AssessOptions());
  EXPECT_FALSE(assessmentMatches(suspected, emulator, false));
  EXPECT_TRUE(assessmentMatches(suspected, emulator, true));
  EXPECT_FALSE(assessmentMatches(suspected, *parseSignalNames("root"), true));
  const Assessment unknown = assess(edited({{"device.jbd", R"("-1")"}}).text(), AssessOptions());
  EXPECT_FALSE(assessmentMatches(unknown, emulator, true));
}

TEST(AssessSignals, ReplayIsTheCallersAndComesWithEvidence) {
  AssessOptions options;
  options.replayed = true;
  Assessment assessment = assess(cleanPhone().text(), options);
  EXPECT_EQ(detected(assessment), std::vector<std::string>{"replayed"});
  EXPECT_FALSE(assessment.signals[static_cast<int>(Signal::kReplayed)].evidence.empty());
  options.replayEvidence = "payload: seen 12 s ago";
  assessment = assess("not JSON", options);
  EXPECT_EQ(assessment.signals[static_cast<int>(Signal::kReplayed)].evidence,
            std::vector<std::string>{"payload: seen 12 s ago"});
  EXPECT_EQ(stateOf(assessment, Signal::kReplayed), SignalState::kDetected);
}

TEST(AssessSignals, OuterObjectIsReadThroughData) {
  const std::string outer =
      R"({"data":)" + edited({{"unique.su_v", R"("24.3")"}}).text() + R"(,"appList":["a"]})";
  const Assessment assessment = assess(outer, AssessOptions());
  EXPECT_TRUE(assessment.schemaValid) << joined(assessment.schemaErrors);
  EXPECT_EQ(detected(assessment), std::vector<std::string>{"root"});
  EXPECT_EQ(assessment.key.stable, assess(cleanPhone().text(), AssessOptions()).key.stable);
}

// Texts that do not read as one document: nothing is read from them, and
// nothing in them reads as clean.
TEST(AssessSignals, UnreadableTextsGiveNoSignalsAndNoKeys) {
  const std::string rooted = edited({{"device.jbd", R"("1")"}}).text();
  const std::string clean = cleanPhone().text();
  // The device's last "jbd" is the rooted one: C++ read the first, Python
  // the last.
  std::string lastWins = clean;
  const std::size_t jbdEnd = lastWins.find(R"([]}")", lastWins.find(R"("jbd":")")) + 4;
  lastWins.insert(jbdEnd, R"(,"jbd":"1")");
  const struct {
    const char* name;
    std::string text;
    const char* why;  // a part of unreadable_why
  } cases[] = {
      {"a repeated key", lastWins, "a key repeats in one object (device.jbd), 1 in all"},
      {"two base objects", R"({"data":)" + rooted + "," + clean.substr(1), "two base objects"},
      {"not an object", "[" + clean + "]", "not a JSON object"},
      {"not JSON", clean.substr(0, 100), "not a JSON text: unterminated string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssessOptions options;
    options.replayed = true;
    const Assessment assessment = assess(c.text, options);
    EXPECT_NE(assessment.unreadableWhy.find(c.why), std::string::npos) << assessment.unreadableWhy;
    EXPECT_FALSE(assessment.schemaValid);
    EXPECT_EQ(detected(assessment), std::vector<std::string>{"replayed"});
    EXPECT_TRUE(assessment.key.stable.empty());
    const std::string json = assessmentJson(assessment);
    EXPECT_NE(json.find("\"unreadable_why\":\"" + std::string(c.why)), std::string::npos) << json;
  }
  EXPECT_NE(assessmentJson(assess(clean, AssessOptions())).find("\"unreadable_why\":null"),
            std::string::npos);
}

// The shape check, the signals and the keys read one base object.
TEST(AssessSignals, ShapeAndSignalsReadOneBase) {
  const std::string rooted = edited({{"unique.su_v", R"("24.3")"}}).text();
  const std::string clean = cleanPhone().text();
  const struct {
    const char* name;
    std::string text;
    const char* error;  // a part of one error; null: the document fits
    std::vector<std::string> signals;
  } cases[] = {
      {"an outer object", R"({"data":)" + rooted + "}", nullptr, {"root"}},
      {"an app's own \"data\" beside the base",
       R"({"data":{"id":7},)" + rooted.substr(1),
       nullptr,
       {"root"}},
      {"a base inside the outer object's base",
       R"({"data":)" + rooted.substr(0, rooted.size() - 1) + R"(,"data":{"device":{}}}})",
       "data.data: holds \"device\"",
       {"root"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Assessment assessment = assess(c.text, AssessOptions());
    const std::string errors = joined(assessment.schemaErrors);
    if (c.error == nullptr) {
      EXPECT_TRUE(assessment.schemaValid) << errors;
    } else {
      EXPECT_FALSE(assessment.schemaValid);
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
    EXPECT_EQ(detected(assessment), c.signals);
  }
}

TEST(AssessSignals, EvidenceQuotesAreCut) {
  const std::string longVersion = "\"" + std::string(5000, '7') + "\"";
  const Assessment assessment =
      assess(edited({{"unique.su_v", longVersion}}).text(), AssessOptions());
  const std::vector<std::string>& evidence =
      assessment.signals[static_cast<int>(Signal::kRoot)].evidence;
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_LT(evidence[0].size(), 120u);
}

struct ShapeCase {
  const char* name;
  std::vector<Edit> edits;
  const char* error;  // a part of one error; null: the document fits
};

TEST(AssessShape, ValuesOutOfTheirForm) {
  const std::string manyEvidence = [] {
    std::string list = "[";
    for (int i = 0; i < 17; ++i) list += std::string(i ? "," : "") + "\"checkPipes: file /x\"";
    return list + "]";
  }();
  const std::vector<ShapeCase> cases = {
      {"decimal entry", {{"device.br", R"("57%")"}}, "device.br: expected decimal text"},
      {"reader failure", {{"device.br", R"("-1")"}}, nullptr},
      {"constant", {{"device.os", R"("ios")"}}, "device.os: expected \"android\""},
      {"numbers are written as text",
       {{"device.dw", "1080"}},
       "device.dw: expected string, got number"},
      {"check value",
       {{"device.emulator.checkPipes", R"("yes")"}},
       "device.emulator.checkPipes: expected \"1\", \"0\" or \"-1\""},
      {"check missing",
       {{"device.emulator.checkPipes", std::nullopt}},
       "device.emulator.checkPipes: missing"},
      {"check not passed",
       {{"device.emulator.checkSomething", R"("1")"}},
       "device.emulator.checkSomething: not a key of this object"},
      {"check evidence",
       {{"device.emulator.evidence", R"(["checkPipes: file /dev/qemu_pipe"])"}},
       nullptr},
      {"too much evidence",
       {{"device.emulator.evidence", manyEvidence}},
       "device.emulator.evidence: more than 16 entries"},
      {"evidence too long",
       {{"device.debug.evidence", "[\"" + std::string(121, 'e') + "\"]"}},
       "device.debug.evidence.0: longer than 120"},
      {"placeholder for a check", {{"device.emulator", R"("$unknown")"}}, nullptr},
      {"other text for a check",
       {{"device.emulator", R"("none")"}},
       "device.emulator: expected object, got string"},
      {"array of texts", {{"device.dns", R"(["8.8.8.8", 8])"}}, "device.dns.1: expected string"},
      {"text map", {{"device.ip.wlan0", "true"}}, "device.ip.wlan0: expected string, got boolean"},
      {"named texts", {{"device.wifiinfo.Rssi", std::nullopt}}, "device.wifiinfo.Rssi: missing"},
      {"device entry missing", {{"device.vendor", std::nullopt}}, "device.vendor: missing"},
      {"property longer than the platform's",
       {{"device.dmodel", "\"" + std::string(92, 'x') + "\""}},
       "device.dmodel: longer than 91"},
      {"app's own entry in device", {{"device.custom", R"([1, {"a": null}])"}}, nullptr},
      {"app's own entry in base", {{"session", R"({"id": 7})"}}, nullptr},
      {"no device", {{"device", std::nullopt}}, "device: missing"},
      {"unique placeholder", {{"unique", R"("$unknown")"}}, nullptr},
      {"unique not an object", {{"unique", "[]"}}, "unique: expected object, got array"},
      {"unique entry of its own", {{"unique.extra", R"("x")"}}, "unique.extra: not a key"},
      {"time form",
       {{"unique.t.app", R"("2023-11-14 22:13:21")"}},
       "unique.t.app: expected a time"},
      {"time key",
       {{"unique.t.tmp", R"("2023-11-14 22:13:21#1700000001.100000000")"}},
       "unique.t.tmp: not a key"},
      {"listing value", {{"unique.mo", R"("3")"}}, "unique.mo: not one of the allowed values"},
      {"empty probe text", {{"unique.su_v", R"("")"}}, "unique.su_v: empty text"},
      {"empty companion text", {{"unique.part", R"("")"}}, nullptr},
      {"frequency range", {{"unique.clock", R"("300000")"}}, "unique.clock: expected MIN-MAX"},
      {"parent id", {{"unique.p_info.id", std::nullopt}}, "unique.p_info.id: missing"},
      {"parent id form", {{"unique.p_info.id", R"("two")"}}, "unique.p_info.id: expected decimal"},
      {"companion array", {{"unique.mo_pro", R"({"a": "b"})"}}, "unique.mo_pro: expected array"},
      {"property in br_list",
       {{"unique.br_list.man", "\"" + std::string(92, 'm') + "\""}},
       "unique.br_list.man: longer than 91"},
      {"attestation chain", {{"attestation", R"({"chain":["MIIB","AA=="]})"}}, nullptr},
      {"attestation error", {{"attestation", R"({"error":"timeout"})"}}, nullptr},
      {"attestation error kind",
       {{"attestation", R"({"error":"broken"})"}},
       "attestation.error: not one of the allowed values"},
      {"attestation with both",
       {{"attestation", R"({"chain":["AAAA"],"error":"failed"})"}},
       "attestation.error: not a key of this object"},
      {"attestation in URL-safe Base64",
       {{"attestation", R"({"chain":["AA-_"]})"}},
       "attestation.chain.0: expected padded Base64"},
      {"attestation chain empty",
       {{"attestation", R"({"chain":[]})"}},
       "attestation.chain: expected 1 to 10 entries"},
      {"attestation neither", {{"attestation", "{}"}}, "attestation.chain: missing"},
      {"getprop output is not cut",
       {{"unique.br_list.man_s", "\"" + std::string(200, 'm') + "\""}},
       "unique.br_list.man: the property"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Assessment assessment = assess(edited(c.edits).text(), AssessOptions());
    if (c.error == nullptr) {
      EXPECT_TRUE(assessment.schemaValid) << joined(assessment.schemaErrors);
      continue;
    }
    const std::string errors = joined(assessment.schemaErrors);
    const std::string tampered =
        joined(assessment.signals[static_cast<int>(Signal::kTampered)].evidence);
    // The last case is not a shape error: getprop's text may be long, and
    // differs from the property.
    if (std::string(c.name) == "getprop output is not cut") {
      EXPECT_TRUE(assessment.schemaValid) << errors;
      EXPECT_NE(tampered.find(c.error), std::string::npos) << tampered;
      continue;
    }
    EXPECT_FALSE(assessment.schemaValid);
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

TEST(AssessShape, OuterObject) {
  const std::string base = cleanPhone().text();
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"data":)" + base + "}", true},
      {R"({"data":)" + base + R"(,"appList":["com.a","com.b"],"app":"x"})", true},
      {R"({"data":)" + base + R"(,"appList":"$unknown"})", true},
      {R"({"data":)" + base + R"(,"appList":5})", false},
      {R"({"data":{"device":{}}})", false},
      {R"({"data":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const Assessment assessment = assess(c.text, AssessOptions());
    EXPECT_EQ(assessment.schemaValid, c.valid) << joined(assessment.schemaErrors);
  }
}

TEST(AssessShape, RepeatedKeysAreErrors) {
  std::string text = cleanPhone().text();
  text.insert(1, R"("device":{},)");
  const Assessment assessment = assess(text, AssessOptions());
  EXPECT_FALSE(assessment.schemaValid);
  EXPECT_NE(joined(assessment.schemaErrors).find("device: key repeated"), std::string::npos)
      << joined(assessment.schemaErrors);
}

// Repeats count against the same cap as every error, and long names are cut
// in the paths that name them.
TEST(AssessShape, RepeatedKeysAreCappedAndTheirPathsCut) {
  const std::string longName(300, 'n');
  std::string text = cleanPhone().text();
  // 50 objects, each with one repeated long name, in the app's own entries.
  std::string entries;
  for (int i = 0; i < 50; ++i) {
    entries += ",\"own" + std::to_string(i) + "\":{\"" + longName + "\":1,\"" + longName + "\":2}";
  }
  text.insert(text.size() - 1, entries);
  AssessOptions options;
  options.maxErrors = 8;
  const Assessment assessment = assess(text, options);
  ASSERT_EQ(assessment.schemaErrors.size(), 9u) << joined(assessment.schemaErrors);
  EXPECT_EQ(assessment.schemaErrors.back(), "(document): 42 more errors");
  EXPECT_EQ(assessment.schemaErrors[0],
            "own0." + longName.substr(0, kMaxPathName) + "...: key repeated");
  EXPECT_NE(assessment.unreadableWhy.find("50 in all"), std::string::npos);
}

TEST(AssessShape, ErrorsAreBounded) {
  TestDocument doc = cleanPhone();
  for (int i = 0; i < 100; ++i) doc.set("unique.extra" + std::to_string(i), "1");
  AssessOptions options;
  options.maxErrors = 8;
  const Assessment assessment = assess(doc.text(), options);
  ASSERT_EQ(assessment.schemaErrors.size(), 9u);
  EXPECT_EQ(assessment.schemaErrors.back(), "(document): 92 more errors");
}

// ---- bounds of the assessment ----------------------------------------------

std::size_t errorsLeftOut(const Assessment& assessment) {
  const std::string& last = assessment.schemaErrors.back();
  return static_cast<std::size_t>(std::stoul(last.substr(std::strlen("(document): "))));
}

// Documents made to grow the assessment: repeats under long names, errors and
// evidence lines of long names full of control characters (six bytes each
// when written out).
TEST(AssessBounds, OutputStaysWithinItsBound) {
  const std::string levels = [] {
    // 200 repeats under 10 levels of 100 KB names: 1 MB.
    std::string open;
    std::string close;
    for (int i = 0; i < 10; ++i) {
      open += "{\"" + std::string(100000, static_cast<char>('a' + i)) + "\":";
      close += "}";
    }
    std::string inner = "{";
    for (int i = 0; i < 200; ++i)
      inner += "\"r" + std::to_string(i) + "\":0,\"r" + std::to_string(i) + "\":1,";
    inner.back() = '}';
    return open + inner + close;
  }();
  const std::string controls = [] {
    std::string name;
    for (int i = 0; i < 400; ++i) name += "\\u0001";
    return name;
  }();
  const std::string manyChecks = [&] {
    TestDocument doc = cleanPhone();
    for (const char* check : {"device.isHaveHook", "device.xposedInfo", "device.emulator",
                              "device.debug", "device.checkVirtual", "device.dpSerial"}) {
      for (int i = 0; i < 40; ++i) {
        doc.set(std::string(check) + "." + controls + std::to_string(i), R"("1")");
      }
    }
    for (int i = 0; i < 100; ++i) doc.set("unique." + controls + std::to_string(i), R"("x")");
    return doc.text();
  }();
  const struct {
    const char* name;
    std::string text;
    std::size_t errors;  // in all, those left out counted
  } cases[] = {
      {"repeats under long names", levels, 202},  // and "device", "unique" missing
      {"long names of control characters", manyChecks, 340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssessOptions options;
    options.replayed = true;
    options.replayEvidence = "payload: the same sealed bytes as " + std::string(5000, '\x02');
    const Assessment assessment = assess(c.text, options);
    const std::string json = assessmentJson(assessment);
    EXPECT_LE(json.size(), maxAssessmentBytes(options.maxErrors));
    ASSERT_EQ(assessment.schemaErrors.size(), options.maxErrors + 1);
    EXPECT_EQ(options.maxErrors + errorsLeftOut(assessment), c.errors);
    JsonDocument out;
    EXPECT_TRUE(out.parse(json, JsonLimits())) << out.error();
  }
}

// ---- bad input ------------------------------------------------------------

TEST(AssessBadInput, AssessedNeverThrown) {
  JsonLimits small;
  small.maxBytes = 4096;
  small.maxValues = 64;
  const struct {
    const char* name;
    std::string text;
    const char* error;
    JsonLimits limits;
  } cases[] = {
      {"empty", "", "unexpected end of text", {}},
      {"not JSON", "device=1", "not a JSON value", {}},
      {"a string", R"("device")", "expected object, got string", {}},
      {"an array", "[1,2]", "expected object, got array", {}},
      {"empty object", "{}", "device: missing", {}},
      {"cut short", R"({"device":{"app":"x")", "unterminated object", {}},
      {"text after", "{} {}", "text after the JSON value", {}},
      {"bad escape", R"({"a":"\q"})", "bad escape", {}},
      {"bad unicode escape", R"({"a":"\u12G4"})", "bad \\u escape", {}},
      {"control character", "{\"a\":\"x\ty\"}", "control character", {}},
      {"not UTF-8", "{\"a\":\"\xff\"}", "not UTF-8", {}},
      {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", "not UTF-8", {}},
      {"overlong U+007F", "{\"a\":\"\xc1\xbf\"}", "not UTF-8", {}},
      {"overlong U+07FF", "{\"a\":\"\xe0\x9f\xbf\"}", "not UTF-8", {}},
      {"overlong U+FFFF", "{\"a\":\"\xf0\x8f\xbf\xbf\"}", "not UTF-8", {}},
      {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", "not UTF-8", {}},
      {"bad number", R"({"a":01})", "expected , or }", {}},
      {"bad fraction", R"({"a":1.})", "bad number", {}},
      {"leading plus", R"({"a":+1})", "not a JSON value", {}},
      {"deep nesting", std::string(33, '[') + std::string(33, ']'), "nested deeper than 32", {}},
      {"very deep nesting", std::string(200000, '['), "nested deeper than 32", {}},
      {"huge", "{\"a\":\"" + std::string(5000, 'x') + "\"}", "larger than 4096 bytes", small},
      {"many values",
       "[" + std::string(200, '1').replace(1, 199, std::string(199, ',')) + "]",
       "not a JSON value",
       {}},
      {"too many values",
       "[" +
           [] {
             std::string items;
             for (int i = 0; i < 100; ++i) items += i ? ",0" : "0";
             return items;
           }() +
           "]",
       "more than 64 values", small},
      {"NUL inside", std::string("{\"a\":\"x\0y\"}", 11), "control character", {}},
      {"lone high surrogate", R"({"a":"\ud83d alone"})", "lone surrogate", {}},
      {"lone low surrogate", R"({"a":"\ude00"})", "lone surrogate", {}},
      {"high surrogate at the end", R"({"a":"\ud83d"})", "lone surrogate", {}},
      {"high surrogate before a letter", R"({"a":"\ud83d\u0041"})", "lone surrogate", {}},
      {"two high surrogates", R"({"a":"\ud83d\ud83d"})", "lone surrogate", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssessOptions options;
    options.limits = c.limits;
    const Assessment assessment = assess(c.text, options);
    EXPECT_FALSE(assessment.schemaValid);
    EXPECT_NE(joined(assessment.schemaErrors).find(c.error), std::string::npos)
        << joined(assessment.schemaErrors);
    EXPECT_TRUE(assessment.key.stable.empty());
    EXPECT_TRUE(detected(assessment).empty());
    // The JSON text of the assessment is itself well-formed.
    JsonDocument out;
    EXPECT_TRUE(out.parse(assessmentJson(assessment), JsonLimits())) << out.error();
  }
}

TEST(AssessBadInput, OddTypesEverywhere) {
  // Every leaf of the clean phone in turn replaced by each other type: the
  // assessment says where, and nothing else breaks.
  const char* odd[] = {"null", "true", "12", "[]", R"({"x":[[{}]]})"};
  const Assessment clean = assess(cleanPhone().text(), AssessOptions());
  for (const char* raw : odd) {
    for (const char* path :
         {"device.vendor", "device.jbd", "device.emulator", "device.loc", "unique.br_list",
          "unique.br_list.a_list", "unique.p_info", "unique.path", "unique.ken", "device.dw"}) {
      SCOPED_TRACE(std::string(path) + " = " + raw);
      const Assessment assessment = assess(edited({{path, raw}}).text(), AssessOptions());
      EXPECT_FALSE(assessment.schemaValid);
      EXPECT_NE(joined(assessment.schemaErrors).find(path), std::string::npos);
      // Without "br_list" the document names no model and has no key.
      EXPECT_EQ(assessment.key.stable.empty(), std::string(path) == "unique.br_list");
    }
  }
  EXPECT_TRUE(clean.schemaValid);
}

TEST(JsonReader, DecodesStringsOnce) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\n\t")", "a\"b\\c/d\n\t"},
      {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"raw \xe2\x82\xac\"", "raw \xe2\x82\xac"},
      // The lowest code point of each length.
      {"\"\xc2\x80\"", "\xc2\x80"},
      {"\"\xe0\xa0\x80\"", "\xe0\xa0\x80"},
      {"\"\xf0\x90\x80\x80\"", "\xf0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string("{\"k\":") + c.text + "}";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text, JsonLimits())) << doc.error();
    std::string_view value;
    ASSERT_TRUE(jsonString(doc.member(doc.root(), "k"), &value));
    EXPECT_EQ(value, c.value);
  }
}

// n zeros in an array: n + 1 values.
std::string zeros(std::size_t n) {
  std::string items;
  for (std::size_t i = 0; i < n; ++i) items += i ? ",0" : "0";
  return "[" + items + "]";
}

TEST(JsonReader, BoundsTakeTheLimitAndRefuseOneMore) {
  JsonLimits small;
  small.maxValues = 64;
  const struct {
    const char* name;
    std::string text;
    JsonLimits limits;
    const char* error;  // null: parsed
  } cases[] = {
      {"32 levels", std::string(32, '[') + std::string(32, ']'), {}, nullptr},
      {"33 levels", std::string(33, '[') + std::string(33, ']'), {}, "nested deeper than 32"},
      {"64 values", zeros(63), small, nullptr},
      {"65 values", zeros(64), small, "more than 64 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonDocument doc;
    EXPECT_EQ(doc.parse(c.text, c.limits), c.error == nullptr) << doc.error();
    if (c.error != nullptr) {
      EXPECT_NE(doc.error().find(c.error), std::string::npos) << doc.error();
    }
  }
}

TEST(JsonReader, ManyKeysAndRepeatsInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k500\":0}";
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(text, JsonLimits())) << doc.error();
  EXPECT_EQ(doc.duplicateKeys(), std::vector<std::string>{"k500"});
  EXPECT_EQ(doc.member(doc.root(), "k999")->text, "999");
  EXPECT_EQ(doc.root()->childCount, 1001u);
}

// Names that collide under the fast unkeyed hash make the reader take the
// keyed one, under which they land all over the table, and are each found.
TEST(JsonReader, CollidingNamesSpreadOut) {
  constexpr int kBits = 13;
  const std::vector<std::string> names = testing::fnvCollidingNames(4096, kBits);
  std::vector<int> slots(std::size_t{1} << kBits);
  std::string text = "{";
  for (const std::string& name : names) {
    ASSERT_EQ(testing::fnv1a(name) & (slots.size() - 1),
              testing::fnv1a(names[0]) & (slots.size() - 1));
    ++slots[memberNameHash(name) & (slots.size() - 1)];
    text += (text.size() > 1 ? ",\"" : "\"") + name + "\":\"" + name + "\"";
  }
  text += "}";
  // 4096 names in 8192 slots: a fair hash puts no more than a few in one.
  EXPECT_LT(*std::max_element(slots.begin(), slots.end()), 12);
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(text, JsonLimits())) << doc.error();
  EXPECT_TRUE(doc.root()->keyedSlots);
  EXPECT_EQ(doc.duplicateKeyCount(), 0u);
  for (const std::string& name : names) {
    std::string_view value;
    ASSERT_TRUE(jsonString(doc.member(doc.root(), name), &value)) << name;
    EXPECT_EQ(value, name);
  }
}

// ---- device keys ----------------------------------------------------------

DeviceKey keyOf(const TestDocument& doc) { return assess(doc.text(), AssessOptions()).key; }

TEST(DeviceKeys, VolatileValuesLeaveBothKeys) {
  const DeviceKey clean = keyOf(cleanPhone());
  // Battery, boot, times, addresses, location, network, and what an app
  // reinstall changes (version, data directory times, stored serials).
  const std::vector<Edit> volatileEdits = {
      {"device.br", R"("12")"},
      {"device.bs", R"("3")"},
      {"device.plugState", R"("0")"},
      {"device.health", R"("3")"},
      {"device.build", R"("43")"},
      {"device.release", R"("4.3.0")"},
      {"device.coun", R"("DE")"},
      {"device.lang", R"("de")"},
      {"device.carrier", R"("Other")"},
      {"device.radio", R"("NR")"},
      {"device.ip.wlan0", R"("10.0.0.2")"},
      {"device.dns", R"(["1.1.1.1"])"},
      {"device.mac", R"("12:34:56:78:9a:bc")"},
      {"device.loc.lat", R"("48.1")"},
      {"device.loc.lng", R"("11.5")"},
      {"device.ssid", R"("Cafe")"},
      {"device.bssid", R"("00:11:22:33:44:55")"},
      {"device.wifiinfo.Rssi", R"("-70")"},
      {"device.dpSerial.pelorix", R"("1")"},
      {"device.mems", R"("1234")"},
      {"device.idv", R"("")"},
      {"unique.boot", R"("00000000-1111-2222-3333-444444444444")"},
      {"unique.t.app", R"("2024-01-01 00:00:00#1704067200.000000000")"},
      {"unique.t.da", std::nullopt},
      {"unique.mo", R"("1")"},
      {"unique.br_info.capacity", R"("3999")"},
      {"unique.p_info.id", R"("1234")"},
      {"unique.mo_pro", R"(["zygote"])"},
      {"unique.part", R"("/dev/block/dm-7")"},
      {"unique.path", R"("/data/user/0/com.pelorix.demo/files")"},
      {"unique.br_list.man", R"(" Quenby ")"},
  };
  for (const Edit& edit : volatileEdits) {
    SCOPED_TRACE(edit.path);
    const DeviceKey key = keyOf(edited({edit}));
    EXPECT_EQ(key.stable, clean.stable);
    EXPECT_EQ(key.build, clean.build);
  }
  // The display turned to landscape.
  const DeviceKey turned = keyOf(edited({{"device.dw", R"("2340")"}, {"device.dh", R"("1080")"}}));
  EXPECT_EQ(turned.stable, clean.stable);
}

TEST(DeviceKeys, AnOsUpdateChangesOnlyTheBuildKey) {
  const DeviceKey clean = keyOf(cleanPhone());
  for (const Edit& edit : std::vector<Edit>{{"unique.br_list.release", R"("10")"},
                                            {"device.baseinn", R"("QKQ1.200830.002")"},
                                            {"unique.ken", R"("4.14.200 #2 SMP PREEMPT")"}}) {
    SCOPED_TRACE(edit.path);
    const DeviceKey key = keyOf(edited({edit}));
    EXPECT_EQ(key.stable, clean.stable);
    EXPECT_NE(key.build, clean.build);
  }
}

TEST(DeviceKeys, EveryHardwareValueChangesBothKeys) {
  const DeviceKey clean = keyOf(cleanPhone());
  // The screen's longer side (device.dh here) is not in the key, and the
  // clean phone's clock has no lowest frequency, as "" has none.
  std::vector<Edit> edits;
  for (const KeyFieldRow& row : kStableKeyFields) {
    edits.push_back({row.path, R"("changed")"});
    if (row.field != KeyField::kClock) edits.push_back({row.path, R"("")"});
  }
  edits.push_back({"device.dw", R"("1079")"});
  edits.push_back({"unique.clock", R"("300000-2001000")"});
  edits.push_back({"unique.mem", R"("8388609")"});  // past 8 GiB
  edits.push_back({"unique.touch", R"("qt5x47 fw=3.1")"});
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.path + " = " + *edit.raw);
    const DeviceKey key = keyOf(edited({edit}));
    EXPECT_NE(key.stable, clean.stable);
    EXPECT_NE(key.build, clean.build);
  }
}

TEST(DeviceKeys, SettingsAndUpdatesOfOnePhoneKeepTheStableKey) {
  // The same phone before and after: its first document is the clean phone
  // with `before` applied.
  const struct {
    const char* what;
    std::vector<Edit> before;
    std::vector<Edit> after;
  } cases[] = {
      {"three-button navigation bar", {}, {{"device.dh", R"("2214")"}}},
      {"gesture navigation", {}, {{"device.dh", R"("2296")"}}},
      {"landscape with a side navigation bar",
       {},
       {{"device.dw", R"("2214")"}, {"device.dh", R"("1080")"}}},
      {"a frequency cap",
       {{"unique.clock", R"("300000-2841600")"}},
       {{"unique.clock", R"("300000-1804800")"}}},
      {"MemTotal a few hundred kB lower", {}, {{"unique.mem", R"("7534624")"}}},
      {"MemTotal a few hundred kB higher", {}, {{"unique.mem", R"("8134624")"}}},
      {"touch firmware", {}, {{"unique.touch", R"("qt5x46 fw=3.4")"}}},
      {"touch firmware as a word", {}, {{"unique.touch", R"("qt5x46, firmware 0x2b")"}}},
      {"sensor firmware", {}, {{"unique.acc", R"("ACC:QMA7981\nrange=4g\nfw_version:12")"}}},
      {"panel version",
       {{"unique.lcd", R"("panel_name=qnx version=1")"}},
       {{"unique.lcd", R"("panel_name=qnx version=2")"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Edit> after = c.before;
    after.insert(after.end(), c.after.begin(), c.after.end());
    const DeviceKey first = keyOf(edited(c.before));
    const DeviceKey second = keyOf(edited(after));
    EXPECT_EQ(second.stable, first.stable);
    EXPECT_EQ(second.build, first.build);
  }
}

TEST(DeviceKeys, FieldValues) {
  const struct {
    KeyField field;
    const char* text;
    const char* value;
  } cases[] = {
      {KeyField::kClock, "300000-2841600", "300000"},
      {KeyField::kClock, "300000-", "300000"},
      {KeyField::kClock, "-2841600", ""},
      {KeyField::kMemory, "7834624", "8GiB"},
      {KeyField::kMemory, "8388608", "8GiB"},
      {KeyField::kMemory, "1", "1GiB"},
      {KeyField::kMemory, "about 8 GB", "about 8 GB"},
      {KeyField::kHardware, "qtouch-s3706 fw=0x2a", "qtouch-s3706"},
      {KeyField::kHardware, "FW_Version:1.2, chip=gt9896;vendor=goodix",
       "chip=gt9896 vendor=goodix"},
      {KeyField::kHardware, "synaptics version 3 s3718", "synaptics s3718"},
      {KeyField::kHardware, "fw=", ""},
      {KeyField::kHardware, "x firmware 12 y", "x y"},
      {KeyField::kHardware, "panel  a,b\nc", "panel a b c"},
      {KeyField::kHardware, "chip a fw=1", "chip a"},
      {KeyField::kHardware, "chip a b", "chip a b"},
      {KeyField::kText, " as is ", " as is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keyFieldValue(c.field, c.text), c.value);
  }
}

TEST(DeviceKeys, StrengthCountsTheFieldsAndSaysTheKeyTellsModels) {
  const Assessment assessment = assess(cleanPhone().text(), AssessOptions());
  EXPECT_EQ(assessment.key.strength.fields, std::size(kStableKeyFields));
  EXPECT_EQ(assessment.key.strength.present,
            14u);  // no "lcd", sensors but "acc", "sound", clock minimum
  EXPECT_EQ(assessment.key.strength.unitFields, 0u);
  EXPECT_NE(assessmentJson(assessment)
                .find(R"("strength":{"fields":22,"present":14,"unit_fields":0,"tells":"model"}})"),
            std::string::npos)
      << assessmentJson(assessment);
  // Two units of one model and build: one key, and the key says so.
  const DeviceKey other =
      keyOf(edited({{"unique.boot", R"("00000000-1111-2222-3333-444444444444")"},
                    {"device.idv", R"("867530902119999")"}}));
  EXPECT_EQ(other.stable, assessment.key.stable);
}

TEST(DeviceKeys, TooFewFieldsOrNoModelGiveNoKey) {
  // "unique" unreadable: three models with one screen must not share a key.
  std::vector<std::string> keys;
  for (const char* model : {"Q-Tab 8", "AV-2041", "M2101K6G"}) {
    TestDocument doc = edited({{"device.dmodel", std::string("\"") + model + "\""}});
    doc.set("unique", R"("$unknown")");
    const Assessment assessment = assess(doc.text(), AssessOptions());
    EXPECT_TRUE(assessment.key.stable.empty()) << model;
    EXPECT_EQ(assessment.key.strength.present, 1u) << model;  // the screen
    EXPECT_NE(assessmentJson(assessment).find(R"("stable":null,"build":null)"), std::string::npos);
    EXPECT_NE(assessmentJson(assessment).find(R"("tells":null)"), std::string::npos);
  }
  // The model with four other fields is below the minimum; with five it is a key.
  const std::string few =
      R"({"device":{"dw":"1080","dh":"2340"},"unique":{"br_list":{"man":"Q","br":"q","model":"M"},"s":"x"}})";
  EXPECT_TRUE(assess(few, AssessOptions()).key.stable.empty());
  const std::string enough =
      R"({"device":{"dw":"1080","dh":"2340"},"unique":{"br_list":{"man":"Q","br":"q","model":"M"},"s":"x","mem":"7834624"}})";
  EXPECT_FALSE(assess(enough, AssessOptions()).key.stable.empty());
  // Many fields, no model.
  EXPECT_TRUE(keyOf(edited({{"unique.br_list.model", std::nullopt}})).stable.empty());
}

TEST(DeviceKeys, AbsentEmptyAndOddTypesAreDistinct) {
  TestDocument doc = cleanPhone();
  const std::string absent = keyOf(TestDocument(doc).remove("unique.flash")).stable;
  const std::string empty = keyOf(TestDocument(doc).set("unique.flash", R"("")")).stable;
  const std::string blank = keyOf(TestDocument(doc).set("unique.flash", R"("  ")")).stable;
  const std::string odd = keyOf(TestDocument(doc).set("unique.flash", "7")).stable;
  EXPECT_NE(absent, empty);
  EXPECT_NE(absent, odd);
  EXPECT_NE(empty, odd);
  EXPECT_EQ(empty, blank);  // trimmed
}

TEST(DeviceKeys, CanonicalText) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(
      R"({"device":{"dw":"2340","dh":"1080"},"unique":{"br_list":{"man":" Quenby\n","br":7},"flash":""}})",
      JsonLimits()));
  std::size_t present = 0;
  const std::string text =
      keyFieldText(doc, documentBase(doc), kStableKeyFields, std::size(kStableKeyFields), &present);
  EXPECT_EQ(text.substr(0, 47), "unique.br_list.man=6:Quenby\nunique.br_list.br!\n");
  EXPECT_NE(text.find("\nunique.flash=0:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nscreen=4:1080\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nunique.mem-\n"), std::string::npos) << text;
  EXPECT_EQ(present, 3u);
  // The shorter side, compared as a number either way round.
  for (const auto& [width, height] : {std::pair{"1280", "720"}, std::pair{"720", "1280"}}) {
    SCOPED_TRACE(std::string(width) + "x" + height);
    const std::string json =
        std::string(R"({"device":{"dw":")") + width + R"(","dh":")" + height + R"("}})";
    JsonDocument screen;
    ASSERT_TRUE(screen.parse(json, JsonLimits()));
    std::size_t count = 0;
    const std::string sides = keyFieldText(screen, documentBase(screen), kStableKeyFields,
                                           std::size(kStableKeyFields), &count);
    EXPECT_NE(sides.find("\nscreen=3:720\n"), std::string::npos) << sides;
  }
}

// The keys of two known phones, pinned: a field moved, renamed or read in
// another form changes them, and must come with a new kDeviceKeyVersion.
TEST(DeviceKeys, KnownPhonesKeepTheirKeys) {
  static_assert(kDeviceKeyVersion == 2, "a new key version pins new digests here");
  const struct {
    const char* name;
    TestDocument doc;
    const char* stable;
    const char* build;
  } phones[] = {
      {"the clean phone", cleanPhone(),
       "b6e7e25d0e3e76997fa39f1cf05eb33fef66c151c98f67e51b5094573711935b",
       "10cea6cad696416c95af9cb191a8a9a6182ec3da65c1f854de9cc9fe63bc34e0"},
      {"a phone with a field of each form",
       edited({{"unique.br_list.man", R"("Avenor")"},
               {"unique.br_list.br", R"("avenor")"},
               {"unique.br_list.model", R"("AV-2041")"},
               {"unique.br_list.har", R"("qcom")"},
               {"unique.br_list.a", R"("arm64-v8a")"},
               {"unique.br_list.a_list", R"("arm64-v8a,armeabi-v7a,armeabi")"},
               {"unique.br_list.release", R"("12")"},
               {"unique.s", R"("bengal")"},
               {"unique.core", R"("0-7")"},
               {"unique.clock", R"("300000-2208000")"},
               {"unique.c_mod", R"("SM6225")"},
               {"unique.flash", R"("HAG4a2")"},
               {"unique.lcd", R"("panel_name=nt36672 version=3")"},
               {"unique.gyro", R"("BMI160 fw=0x11")"},
               {"unique.touch", R"("ft8756, firmware 0x2b")"},
               {"unique.sound", R"("bengal-idp-snd-card")"},
               {"unique.mem", R"("3809812")"},
               {"unique.ken", R"("5.4.210-qgki #1 SMP PREEMPT")"},
               {"device.dw", R"("720")"},
               {"device.dh", R"("1600")"},
               {"device.baseinn", R"("SKQ1.211006.001")"}}),
       "0daefb383b33d50d2bab8a0af6a53469e23384f8dd1c2069aca1a003e66f6a35",
       "6ad7a4a69608adab7967fcb736383d9da74f8b66ae70f3779d90fff8bd097631"},
  };
  for (const auto& phone : phones) {
    SCOPED_TRACE(phone.name);
    const DeviceKey key = keyOf(phone.doc);
    EXPECT_EQ(key.stable, phone.stable);
    EXPECT_EQ(key.build, phone.build);
  }
}

TEST(DeviceKeys, NoneWithoutAStableValue) {
  const Assessment assessment =
      assess(R"({"device":{"app":"x","br":"50"},"unique":{"boot":"x"}})", AssessOptions());
  EXPECT_TRUE(assessment.key.stable.empty());
  EXPECT_TRUE(assessment.key.build.empty());
  EXPECT_NE(
      assessmentJson(assessment)
          .find(
              R"("device_key":{"version":2,"stable":null,"build":null,"strength":{"fields":22,"present":0,"unit_fields":0,"tells":null}})"),
      std::string::npos)
      << assessmentJson(assessment);
}

TEST(SeenPayloads, TheSecondSightIsAReplay) {
  SeenPayloads seen;
  const PayloadDigest payload = payloadDigest(std::string(200, 'p'));
  EXPECT_EQ(seen.firstSeen(payload, "a.jsonl:1"), "");
  EXPECT_EQ(seen.firstSeen(payloadDigest(std::string(201, 'p')), "a.jsonl:2"), "");
  EXPECT_EQ(seen.firstSeen(payload, "a.jsonl:3"), "a.jsonl:1");
  EXPECT_EQ(seen.firstSeen(payload, "a.jsonl:4"), "a.jsonl:1");
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(digestHex(payloadDigest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- the C interface ------------------------------------------------------

TEST(AssessCInterface, HandsOutACallerFreedText) {
  const std::string document = cleanPhone().text();
  char* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(quillmar_assess(document.data(), document.size(), nullptr, &out, &size),
            QUILLMAR_ASSESS_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), assessDocument(document, AssessOptions()));
  EXPECT_EQ(std::strlen(out), size);
  quillmar_free(out);

  quillmar_assess_options options{};
  options.flags = QUILLMAR_ASSESS_REPLAYED;
  options.replay_evidence = "payload: seen twice";
  options.max_depth = 2;
  ASSERT_EQ(quillmar_assess(document.data(), document.size(), &options, &out, &size),
            QUILLMAR_ASSESS_OK);
  const std::string text(out, size);
  quillmar_free(out);
  EXPECT_NE(
      text.find(
          R"("replayed":{"detected":true,"state":"detected","evidence":["payload: seen twice"]})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("nested deeper than 2 levels"), std::string::npos) << text;
}

TEST(AssessCInterface, BadArguments) {
  char* out = reinterpret_cast<char*>(1);
  size_t size = 7;
  EXPECT_EQ(quillmar_assess(nullptr, 3, nullptr, &out, &size), QUILLMAR_ASSESS_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(quillmar_assess("{}", 2, nullptr, nullptr, &size), QUILLMAR_ASSESS_BAD_ARGUMENT);
  EXPECT_EQ(quillmar_assess("{}", 2, nullptr, &out, nullptr), QUILLMAR_ASSESS_BAD_ARGUMENT);
  // No document at all is a document that is not JSON.
  ASSERT_EQ(quillmar_assess(nullptr, 0, nullptr, &out, &size), QUILLMAR_ASSESS_OK);
  EXPECT_NE(std::string(out).find(R"("valid":false)"), std::string::npos);
  quillmar_free(out);
}

}  // namespace
}  // namespace quillmar
