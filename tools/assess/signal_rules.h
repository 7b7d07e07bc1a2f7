// The rules that read a document into integrity signals: each row names a
// signal, the key paths it reads, the condition that sets it and the reason
// its evidence gives. signals.cpp walks them with one switch.
#pragma once

#include <array>
#include <cstddef>

namespace quillmar {

enum class Signal {
  kRoot,
  kEmulator,
  kHooked,
  kDebugged,
  kVirtualApp,
  kMockLocation,
  kTampered,
  kReplayed,  // from the caller's memory of payloads, not from a rule
};

inline constexpr const char* kSignalNames[] = {"root",     "emulator",    "hooked",
                                               "debugged", "virtual_app", "mock_location",
                                               "tampered", "replayed"};
inline constexpr std::size_t kSignalCount = sizeof kSignalNames / sizeof kSignalNames[0];

enum class Condition {
  kCheckFound,     // paths[0]: a companion check object; each entry "1"
  kCheckEntry,     // paths[0]: one entry of a check object is "1"
  kRootCheck,      // paths[0]: "1", or the JSON text of {"jbd": "1", "evidence": [...]}
  kAnswers,        // paths[0]: a text with a digit in it (a version)
  kNameIs,         // paths[0]: equal to one of names, ignoring case
  kNameHas,        // paths[0]: holds one of names, ignoring case
  kTextsDiffer,    // paths[0] and [1] both present and different
  kUnsetOrDiffer,  // paths[0] ("" when unset) against paths[1] (absent when unset)
  kReleaseApi,     // release paths[0] not a release of API level paths[1]
  kAbiArch,        // ABI list paths[0] holds no ABI that machine paths[1] runs
  kAbiListed,      // ABI paths[0] missing from ABI list paths[1]
  kX86WithArmCpu,  // CPU name paths[0] holds one of names; ABI paths[1] or machine [2] x86
  kKernelRelease,  // kernel release paths[0] is not the release that paths[1] names
  kFilesPath,      // files path paths[0] not the own one of package paths[1]
  kDataHidden,     // listing paths[0] "0" and files path paths[1] not of package paths[2]
  kCloneUser,      // files path paths[0] of a user whose number is one of names
  kNotOneOf,       // paths[0] present and none of names, ignoring case
  kZygoteAbi,      // paths[0] a 64-bit zygote while ABI list paths[1] has no 64-bit ABI
};

inline constexpr std::size_t kMaxRulePaths = 3;
inline constexpr std::size_t kMaxRuleNames = 12;

struct SignalRule {
  Signal signal;
  Condition condition;
  std::array<const char*, kMaxRulePaths> paths{};
  const char* why = nullptr;
  std::array<const char*, kMaxRuleNames> names{};  // unused names are null
};

#define BR "unique.br_list."
#define EMULATOR_HARDWARE \
  { "ranchu", "goldfish", "vbox86", "ttvm_x86", "nox", "android_x86", "cutf_cvm" }

// clang-format off
inline constexpr SignalRule kSignalRules[] = {
    // The companion classes' own checks.
    {Signal::kRoot, Condition::kRootCheck, {"device.jbd"}, "the companion's root check found it"},
    {Signal::kEmulator, Condition::kCheckFound, {"device.emulator"},
     "the companion's emulator check found it"},
    {Signal::kHooked, Condition::kCheckFound, {"device.isHaveHook"},
     "the companion found a hook framework"},
    {Signal::kHooked, Condition::kCheckFound, {"device.xposedInfo"},
     "the companion found this value hooked"},
    {Signal::kDebugged, Condition::kCheckEntry, {"device.debug.isDebugging"},
     "a debugger is attached"},
    {Signal::kDebugged, Condition::kCheckEntry, {"device.debug.isReadProcStatus"},
     "the process is traced"},
    {Signal::kDebugged, Condition::kCheckEntry, {"device.debug.isDebugVersion"},
     "the app is a debuggable build"},
    {Signal::kMockLocation, Condition::kCheckEntry, {"device.debug.isAllowMockLocation"},
     "mock locations are allowed"},
    {Signal::kVirtualApp, Condition::kCheckFound, {"device.checkVirtual"},
     "the companion's virtual-app check found it"},
    {Signal::kMockLocation, Condition::kNameIs, {"device.loc.mock"},
     "the last location came from a mock provider", {"1"}},

    // The library's own probes.
    {Signal::kRoot, Condition::kAnswers, {"unique.su_v"}, "a root tool answers su -v"},
    {Signal::kEmulator, Condition::kNameIs, {BR "har"}, "an emulator's hardware name",
     EMULATOR_HARDWARE},
    {Signal::kEmulator, Condition::kNameIs, {"unique.s"}, "an emulator's board name",
     EMULATOR_HARDWARE},
    {Signal::kEmulator, Condition::kNameHas, {BR "product"}, "an emulator image's product",
     {"sdk_gphone", "google_sdk", "sdk_x86", "vbox86p", "emulator", "simulator", "aosp_cf_"}},
    {Signal::kEmulator, Condition::kNameIs, {BR "product"}, "an emulator image's product",
     {"sdk", "generic", "generic_x86", "generic_x86_64", "generic_arm64"}},
    {Signal::kEmulator, Condition::kNameHas, {BR "model"}, "an emulator image's model",
     {"Android SDK built for", "Emulator", "google_sdk"}},
    {Signal::kEmulator, Condition::kNameIs, {BR "man"}, "an emulator's maker", {"Genymotion"}},
    {Signal::kEmulator, Condition::kNameIs, {BR "br"}, "an emulator image's brand",
     {"generic", "generic_x86", "generic_x86_64"}},
    {Signal::kEmulator, Condition::kX86WithArmCpu, {"device.cpuname", BR "a", BR "arch"},
     "an ARM processor's name on an x86 system",
     {"qualcomm", "snapdragon", "mediatek", "exynos", "kirin", "hisilicon", "unisoc",
      "spreadtrum", "tensor", "aarch64", "armv7", "armv8"}},
    {Signal::kVirtualApp, Condition::kFilesPath, {"unique.path", "device.vendor"},
     "not the package's own files directory"},
    {Signal::kVirtualApp, Condition::kDataHidden, {"unique.mo", "unique.path", "device.vendor"},
     "the process cannot list its own data directory"},
    // Samsung's Dual Messenger, Huawei's App Twin, MIUI's and ColorOS's dual apps.
    {Signal::kVirtualApp, Condition::kCloneUser, {"unique.path"},
     "the files directory of a vendor's app-clone user", {"95", "128", "999"}},
    // Debuggers are named so that the hook rule leaves them to the next one.
    {Signal::kHooked, Condition::kNotOneOf, {"unique.p_info.name"},
     "the app was not started by the zygote",
     {"zygote", "zygote64", "gdbserver", "gdbserver64", "lldb-server", "strace", "ltrace"}},
    {Signal::kDebugged, Condition::kNameIs, {"unique.p_info.name"},
     "the app was started by a debugger",
     {"gdbserver", "gdbserver64", "lldb-server", "strace", "ltrace"}},

    // Values that a hook cannot fake all at once.
    {Signal::kTampered, Condition::kTextsDiffer, {BR "man", BR "man_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kTextsDiffer, {BR "br", BR "br_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kTextsDiffer, {BR "model", BR "model_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kTextsDiffer, {BR "release", BR "release_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kTextsDiffer, {BR "api", BR "api_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kTextsDiffer, {BR "product", BR "product_s"},
     "the property and getprop differ"},
    {Signal::kTampered, Condition::kUnsetOrDiffer, {"device.model1", BR "br"},
     "the brand differs between device and unique"},
    {Signal::kTampered, Condition::kUnsetOrDiffer, {"device.dmodel", BR "model"},
     "the model differs between device and unique"},
    {Signal::kTampered, Condition::kUnsetOrDiffer, {"device.osver", BR "release"},
     "the OS release differs between device and unique"},
    {Signal::kTampered, Condition::kReleaseApi, {BR "release", BR "api"},
     "this Android release has another API level"},
    {Signal::kTampered, Condition::kAbiArch, {BR "a_list", BR "arch"},
     "no ABI of the list runs on this machine"},
    {Signal::kTampered, Condition::kAbiListed, {BR "a", BR "a_list"},
     "the primary ABI is not in the ABI list"},
    {Signal::kTampered, Condition::kKernelRelease, {"device.mLinuxKernal", "unique.ken"},
     "the kernel release differs from the kernel's own text"},
    {Signal::kTampered, Condition::kNotOneOf, {"unique.p_info.z_version"},
     "not a zygote of Android", {"zygote32", "zygote64", "zygote32_64", "zygote64_32"}},
    {Signal::kTampered, Condition::kZygoteAbi, {"unique.p_info.z_version", BR "a_list"},
     "a 64-bit zygote on a device without a 64-bit ABI"},
};
// clang-format on

#undef BR
#undef EMULATOR_HARDWARE

}  // namespace quillmar
