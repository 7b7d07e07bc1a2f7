// The "unique" object's 26 entries and its nested "br_list" object's 17
// entries, in document order: each row names the file, property, command or
// companion method its value comes from.
#pragma once

#include <array>
#include <cstddef>

namespace quillmar {

// When a row's command runs.
enum class CommandRun {
  kAlways,
  kIfPathExists,     // only when the row's first path exists
  kIfFileEmpty,      // only when the row's first file reads empty
  kIfPreviousEmpty,  // only when the command before it ran and printed nothing
};

inline constexpr int kMaxCommandWords = 2;
inline constexpr int kMaxRowCommands = 4;

// A program, found on PATH, and its arguments, run without a shell.
struct RowCommand {
  std::array<const char*, kMaxCommandWords> words{};  // unused words are null
  CommandRun run = CommandRun::kAlways;
  bool appendsProcessName = false;  // the current process's name ends the last word
};

// A row's commands in the order they may run; unused ones have no words.
using RowCommands = std::array<RowCommand, kMaxRowCommands>;

constexpr RowCommand runs(const char* program, const char* argument) {
  return {{program, argument}, CommandRun::kAlways};
}
constexpr RowCommand ifFileEmpty(const char* program, const char* argument) {
  return {{program, argument}, CommandRun::kIfFileEmpty};
}
constexpr RowCommand ifPreviousEmpty(const char* program, const char* argument) {
  return {{program, argument}, CommandRun::kIfPreviousEmpty};
}

enum class UniqueSource {
  kBuildProperties,  // the "br_list" object of kBuildPropertyRows
  kStorageTimes,     // the "t" object of the storage directories
  kAppDataListing,   // "2" without paths[0]; else "1" or "0": whether commands[0] prints
  kFile,             // paths[0]
  kFileOrCommand,    // paths[0]; when it reads empty, the output of commands[0]
  kCommands,         // the first output that is not empty, later commands not run
  kFilesDirPath,     // getFilesDir().getAbsolutePath() of the Context
  kCompanion,        // static method of a companion class, no arguments
  kParentProcess,    // the "p_info" object: commands[0], then the parent's id and name
  kFrequencyRange,   // paths[0], "-", paths[1]
  kKernelVersion,    // paths[0]; when it reads empty, joinKernelRelease of commands[0], [1]
  kFirstCardId,      // "name" and "manfid" of the first of paths that exists
  kFirstFileText,    // paths[0]; when it reads empty, paths[1]
};

inline constexpr int kMaxRowPaths = 2;

struct UniqueRow {
  const char* key;
  UniqueSource source;
  std::array<const char*, kMaxRowPaths> paths{};
  RowCommands commands{};
  const char* companionClass = nullptr;  // under com/pelorix/mobinfo/
  const char* method = nullptr;
  const char* signature = nullptr;
};

inline constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
inline constexpr char kCpuPresentPath[] = "/sys/devices/system/cpu/present";

// The name is passed to ls as part of one argument, never to a shell.
inline constexpr RowCommand kAppDataListingCommand = {
    {"ls", "/data/data/"}, CommandRun::kIfPathExists, true};

#define SENSOR "/sys/devices/platform/huawei_sensor/"
#define CPU0 "/sys/devices/system/cpu/cpu0/cpufreq/"

// clang-format off
inline constexpr UniqueRow kUniqueRows[] = {
    {"br_list", UniqueSource::kBuildProperties},
    {"t", UniqueSource::kStorageTimes},
    {"mo", UniqueSource::kAppDataListing, {"/system/bin/ls"}, {kAppDataListingCommand}},
    {"boot", UniqueSource::kFileOrCommand, {kBootIdPath}, {ifFileEmpty("cat", kBootIdPath)}},
    {"su_v", UniqueSource::kCommands, {}, {runs("su", "-v")}},
    {"path", UniqueSource::kFilesDirPath},
    {"br_info", UniqueSource::kCompanion, {}, {}, "i", "a", "()Lorg/json/JSONObject;"},
    {"p_info", UniqueSource::kParentProcess, {}, {runs("getprop", "ro.zygote")}},
    {"mo_pro", UniqueSource::kCompanion, {}, {}, "i", "b", "()Lorg/json/JSONArray;"},
    {"core", UniqueSource::kFileOrCommand, {kCpuPresentPath},
     {ifFileEmpty("cat", kCpuPresentPath)}},
    {"clock", UniqueSource::kFrequencyRange, {CPU0 "cpuinfo_min_freq", CPU0 "cpuinfo_max_freq"}},
    {"part", UniqueSource::kCompanion, {}, {}, "i", "c", "()Ljava/lang/String;"},
    {"c_mod", UniqueSource::kCompanion, {}, {}, "i", "d", "()Ljava/lang/String;"},
    {"s", UniqueSource::kCommands, {},
     {runs("getprop", "ro.board.platform"), ifPreviousEmpty("getprop", "ro.hardware"),
      ifPreviousEmpty("getprop", "ro.boot.hardware")}},
    {"ken", UniqueSource::kKernelVersion, {"/proc/version"},
     {ifFileEmpty("uname", "-r"), ifFileEmpty("uname", "-v")}},
    {"sound", UniqueSource::kFile, {"/proc/asound/card0/id"}},
    {"mem", UniqueSource::kCompanion, {}, {}, "i", "e", "()Ljava/lang/String;"},
    {"flash", UniqueSource::kFirstCardId,
     {"/sys/class/mmc_host/mmc0/mmc0:0001/", "/sys/class/mmc_host/emmc/emmc:0001/"}},
    {"lcd", UniqueSource::kFile, {"/sys/class/graphics/fb0/panel_info"}},
    {"als", UniqueSource::kFile, {SENSOR "als_info"}},
    {"acc", UniqueSource::kFile, {SENSOR "acc_info"}},
    {"ps", UniqueSource::kFile, {SENSOR "ps_info"}},
    {"mag", UniqueSource::kFile, {SENSOR "mag_info"}},
    {"gyro", UniqueSource::kFile, {SENSOR "gyro_info"}},
    {"airpress", UniqueSource::kFile, {SENSOR "airpress_info"}},
    {"touch", UniqueSource::kFirstFileText,
     {"/sys/touchscreen/touch_chip_info", SENSOR "touch_chip_info"}},
};
// clang-format on

#undef SENSOR
#undef CPU0

static_assert(sizeof kUniqueRows / sizeof kUniqueRows[0] == 26, "unique has 26 entries");

// Whether the row has `count` commands, the first run as `first` and each
// later one as `later`: the batch plans by `run`, the row's source reads them.
constexpr bool commandsAre(const RowCommands& commands, size_t count, CommandRun first,
                           CommandRun later) {
  for (size_t i = 0; i < commands.size(); ++i) {
    const RowCommand& command = commands[i];
    bool present = command.words[0] != nullptr;
    if (present != (i < count)) return false;
    if (present && command.run != (i == 0 ? first : later)) return false;
    if (command.appendsProcessName && command.run != CommandRun::kIfPathExists) return false;
  }
  return true;
}

// The first command always, each later one only after an empty output.
constexpr bool commandsRunInTurn(const RowCommands& commands) {
  size_t count = 0;
  while (count < commands.size() && commands[count].words[0] != nullptr) ++count;
  return count > 0 &&
         commandsAre(commands, count, CommandRun::kAlways, CommandRun::kIfPreviousEmpty);
}

// Reads the first path's first character rather than comparing the pointer
// with null: with the sanitizers on, GCC does not take the address of a
// constant as non-null in a constant expression. A row without a path then
// stops the build here, as a false result would.
constexpr bool namesAPath(const UniqueRow& row) {
  const char* path = row.paths[0];
  return path[0] != '\0';
}

constexpr bool commandsMatchSource(const UniqueRow& row) {
  constexpr CommandRun kAlways = CommandRun::kAlways;
  constexpr CommandRun kIfEmpty = CommandRun::kIfFileEmpty;
  const RowCommands& commands = row.commands;
  switch (row.source) {
    case UniqueSource::kAppDataListing:
      return namesAPath(row) && commandsAre(commands, 1, CommandRun::kIfPathExists, kAlways);
    case UniqueSource::kFileOrCommand:
      return namesAPath(row) && commandsAre(commands, 1, kIfEmpty, kIfEmpty);
    case UniqueSource::kKernelVersion:
      return namesAPath(row) && commandsAre(commands, 2, kIfEmpty, kIfEmpty);
    case UniqueSource::kCommands:
      return commandsRunInTurn(commands);
    case UniqueSource::kParentProcess:
      return commandsAre(commands, 1, kAlways, kAlways);
    case UniqueSource::kBuildProperties:
    case UniqueSource::kStorageTimes:
    case UniqueSource::kFile:
    case UniqueSource::kFilesDirPath:
    case UniqueSource::kCompanion:
    case UniqueSource::kFrequencyRange:
    case UniqueSource::kFirstCardId:
    case UniqueSource::kFirstFileText:
      break;
  }
  return commandsAre(commands, 0, kAlways, kAlways);
}

constexpr bool allCommandsMatchSources() {
  for (const UniqueRow& row : kUniqueRows) {
    if (!commandsMatchSource(row)) return false;
  }
  return true;
}

static_assert(allCommandsMatchSources(), "a unique row's commands run as its source reads them");

enum class PropertySource {
  kProperty,  // property: as the C library returns it
  kCommands,  // commands: the first output that is not empty, later commands not run
};

struct BuildPropertyRow {
  const char* key;
  PropertySource source;
  const char* property = nullptr;
  RowCommands commands{};
};

// Six properties are recorded twice: as the C library returns them, and as
// getprop prints them under the key ending in "_s".
// clang-format off
inline constexpr BuildPropertyRow kBuildPropertyRows[] = {
    {"man", PropertySource::kProperty, "ro.product.manufacturer"},
    {"man_s", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.manufacturer")}},
    {"br", PropertySource::kProperty, "ro.product.brand"},
    {"br_s", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.brand")}},
    {"model", PropertySource::kProperty, "ro.product.model"},
    {"model_s", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.model")}},
    {"release", PropertySource::kProperty, "ro.build.version.release"},
    {"release_s", PropertySource::kCommands, nullptr,
     {runs("getprop", "ro.build.version.release")}},
    {"api", PropertySource::kProperty, "ro.build.version.sdk"},
    {"api_s", PropertySource::kCommands, nullptr, {runs("getprop", "ro.build.version.sdk")}},
    {"product", PropertySource::kProperty, "ro.product.name"},
    {"product_s", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.name")}},
    {"a", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.cpu.abi")}},
    {"a_list", PropertySource::kCommands, nullptr, {runs("getprop", "ro.product.cpu.abilist")}},
    {"arch", PropertySource::kCommands, nullptr, {runs("uname", "-m")}},
    // The first marketing name that is set.
    {"model_name", PropertySource::kCommands, nullptr,
     {runs("getprop", "ro.semc.product.name"),
      ifPreviousEmpty("getprop", "ro.config.marketing_name"),
      ifPreviousEmpty("getprop", "ro.product.nickname"),
      ifPreviousEmpty("getprop", "persist.sys.exif.model")}},
    {"har", PropertySource::kCommands, nullptr, {runs("getprop", "ro.hardware")}},
};
// clang-format on

static_assert(sizeof kBuildPropertyRows / sizeof kBuildPropertyRows[0] == 17,
              "br_list has 17 entries");

constexpr bool allPropertyCommandsRunInTurn() {
  for (const BuildPropertyRow& row : kBuildPropertyRows) {
    bool hasCommands = row.commands[0].words[0] != nullptr;
    if ((row.source == PropertySource::kCommands) != hasCommands) return false;
    if (hasCommands && !commandsRunInTurn(row.commands)) return false;
  }
  return true;
}

static_assert(allPropertyCommandsRunInTurn(), "a br_list row's commands run in turn");

}  // namespace quillmar
