// The rules that read a document into integrity signals: each row names a
// signal, how much one finding of it weighs, the key paths it reads, the
// condition that sets it and the reason its evidence gives. signals.cpp walks
// them with one switch.
//
// A signal is detected on one strong finding, or on weak findings of two
// kinds; weak findings of one kind make it suspected, and a lone one counts
// for nothing unless its kind is one whose one finding is suspected (in the
// module's tables: threads of a library, an installed fake-GPS app). The
// companion's check objects weigh each finding by the row of the module's
// tables that its evidence text matches (indicator_rows.h).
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
  kUnlockedBootloader,
  kCustomBuild,
  kReplayed,  // from the caller's memory of payloads, not from a rule
};

inline constexpr const char* kSignalNames[] = {
    "root",         "emulator",      "hooked",   "debugged",
    "virtual_app",  "mock_location", "tampered", "unlocked_bootloader",
    "custom_build", "replayed"};
inline constexpr std::size_t kSignalCount = sizeof kSignalNames / sizeof kSignalNames[0];

enum class Weight {
  kStrong,       // one finding is enough
  kWeak,         // retail phones show it too: it counts with another of another kind
  kByIndicator,  // a companion check: each finding weighs as its indicator row
};

struct Strength {
  Weight weight;
  const char* kind;  // of a weak finding
};

constexpr Strength strong() { return {Weight::kStrong, nullptr}; }
constexpr Strength weak(const char* kind) { return {Weight::kWeak, kind}; }
constexpr Strength byIndicator() { return {Weight::kByIndicator, nullptr}; }

enum class Condition {
  kCheckFound,     // paths[0]: a companion check object; each entry "1"
  kCheckEntry,     // paths[0]: one entry of a check object is "1"
  kTextCheck,      // paths[0]: the JSON text of a check object; its entry names[0] is "1"
                   // ("jbd" also as the bare text "1")
  kAnswers,        // paths[0]: a text with a digit in it (a version)
  kNameIs,         // paths[0]: equal to one of names, ignoring case
  kNameHas,        // paths[0]: holds one of names, ignoring case
  kTextsDiffer,    // paths[0] and [1] both present and different
  kUnsetOrDiffer,  // paths[0] ("" when unset) against paths[1] (absent when unset) of
                   // the object paths[2], which must be there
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
  Strength strength;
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
    {Signal::kRoot, byIndicator(), Condition::kTextCheck, {"device.jbd"},
     "the companion's root check found it", {"jbd"}},
    {Signal::kUnlockedBootloader, byIndicator(), Condition::kTextCheck, {"device.jbd"},
     "the companion found the bootloader unlocked", {"isBootUnlocked"}},
    {Signal::kCustomBuild, byIndicator(), Condition::kTextCheck, {"device.jbd"},
     "the companion found a debuggable or test-signed build", {"isCustomBuild"}},
    {Signal::kEmulator, byIndicator(), Condition::kCheckFound, {"device.emulator"},
     "the companion's emulator check found it"},
    {Signal::kHooked, byIndicator(), Condition::kCheckFound, {"device.isHaveHook"},
     "the companion found a hook framework"},
    {Signal::kHooked, byIndicator(), Condition::kCheckFound, {"device.xposedInfo"},
     "the companion found this value hooked"},
    {Signal::kDebugged, byIndicator(), Condition::kCheckEntry, {"device.debug.isDebugging"},
     "a debugger is attached"},
    {Signal::kDebugged, byIndicator(), Condition::kCheckEntry, {"device.debug.isReadProcStatus"},
     "the process is traced"},
    {Signal::kDebugged, byIndicator(), Condition::kCheckEntry, {"device.debug.isDebugVersion"},
     "the app is a debuggable build"},
    {Signal::kMockLocation, byIndicator(), Condition::kCheckEntry,
     {"device.debug.isAllowMockLocation"}, "the companion's mock-location check found it"},
    {Signal::kVirtualApp, byIndicator(), Condition::kCheckFound, {"device.checkVirtual"},
     "the companion's virtual-app check found it"},
    {Signal::kMockLocation, strong(), Condition::kNameIs, {"device.loc.mock"},
     "the last location came from a mock provider", {"1"}},

    // The library's own probes.
    {Signal::kRoot, strong(), Condition::kAnswers, {"unique.su_v"}, "a root tool answers su -v"},
    {Signal::kEmulator, strong(), Condition::kNameIs, {BR "har"}, "an emulator's hardware name",
     EMULATOR_HARDWARE},
    {Signal::kEmulator, strong(), Condition::kNameIs, {"unique.s"}, "an emulator's board name",
     EMULATOR_HARDWARE},
    {Signal::kEmulator, strong(), Condition::kNameHas, {BR "product"},
     "an emulator image's product",
     {"sdk_gphone", "google_sdk", "sdk_x86", "vbox86p", "emulator", "simulator", "aosp_cf_"}},
    {Signal::kEmulator, strong(), Condition::kNameIs, {BR "product"},
     "an emulator image's product", {"sdk", "generic_x86", "generic_x86_64"}},
    // AOSP's generic names, which generic system images and some cheap retail
    // builds keep.
    {Signal::kEmulator, weak("generic build"), Condition::kNameIs, {BR "product"},
     "a generic image's product", {"generic", "generic_arm64"}},
    {Signal::kEmulator, strong(), Condition::kNameHas, {BR "model"}, "an emulator image's model",
     {"Android SDK built for", "Emulator", "google_sdk"}},
    {Signal::kEmulator, strong(), Condition::kNameIs, {BR "man"}, "an emulator's maker",
     {"Genymotion"}},
    {Signal::kEmulator, strong(), Condition::kNameIs, {BR "br"}, "an emulator image's brand",
     {"generic_x86", "generic_x86_64"}},
    {Signal::kEmulator, weak("generic build"), Condition::kNameIs, {BR "br"},
     "a generic image's brand", {"generic"}},
    {Signal::kEmulator, strong(), Condition::kX86WithArmCpu, {"device.cpuname", BR "a", BR "arch"},
     "an ARM processor's name on an x86 system",
     {"qualcomm", "snapdragon", "mediatek", "exynos", "kirin", "hisilicon", "unisoc",
      "spreadtrum", "tensor", "aarch64", "armv7", "armv8"}},
    {Signal::kVirtualApp, strong(), Condition::kFilesPath, {"unique.path", "device.vendor"},
     "not the package's own files directory"},
    {Signal::kVirtualApp, strong(), Condition::kDataHidden,
     {"unique.mo", "unique.path", "device.vendor"},
     "the process cannot list its own data directory"},
    // Samsung's Dual Messenger, Huawei's App Twin, MIUI's and ColorOS's dual apps.
    {Signal::kVirtualApp, strong(), Condition::kCloneUser, {"unique.path"},
     "the files directory of a vendor's app-clone user", {"95", "128", "999"}},
    // Debuggers are named so that the hook rule leaves them to the next one.
    {Signal::kHooked, strong(), Condition::kNotOneOf, {"unique.p_info.name"},
     "the app was not started by the zygote",
     {"zygote", "zygote64", "gdbserver", "gdbserver64", "lldb-server", "strace", "ltrace"}},
    {Signal::kDebugged, strong(), Condition::kNameIs, {"unique.p_info.name"},
     "the app was started by a debugger",
     {"gdbserver", "gdbserver64", "lldb-server", "strace", "ltrace"}},

    // Values that a hook cannot fake all at once.
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "man", BR "man_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "br", BR "br_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "model", BR "model_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "release", BR "release_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "api", BR "api_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kTextsDiffer, {BR "product", BR "product_s"},
     "the property and getprop differ"},
    {Signal::kTampered, strong(), Condition::kUnsetOrDiffer, {"device.model1", BR "br", "unique.br_list"},
     "the brand differs between device and unique"},
    {Signal::kTampered, strong(), Condition::kUnsetOrDiffer, {"device.dmodel", BR "model", "unique.br_list"},
     "the model differs between device and unique"},
    {Signal::kTampered, strong(), Condition::kUnsetOrDiffer, {"device.osver", BR "release", "unique.br_list"},
     "the OS release differs between device and unique"},
    {Signal::kTampered, strong(), Condition::kReleaseApi, {BR "release", BR "api"},
     "this Android release has another API level"},
    {Signal::kTampered, strong(), Condition::kAbiArch, {BR "a_list", BR "arch"},
     "no ABI of the list runs on this machine"},
    {Signal::kTampered, strong(), Condition::kAbiListed, {BR "a", BR "a_list"},
     "the primary ABI is not in the ABI list"},
    {Signal::kTampered, strong(), Condition::kKernelRelease, {"device.mLinuxKernal", "unique.ken"},
     "the kernel release differs from the kernel's own text"},
    {Signal::kTampered, strong(), Condition::kNotOneOf, {"unique.p_info.z_version"},
     "not a zygote of Android", {"zygote32", "zygote64", "zygote32_64", "zygote64_32"}},
    {Signal::kTampered, strong(), Condition::kZygoteAbi, {"unique.p_info.z_version", BR "a_list"},
     "a 64-bit zygote on a device without a 64-bit ABI"},
};
// clang-format on

#undef BR
#undef EMULATOR_HARDWARE

}  // namespace quillmar
