// The command channel: the script's commands, each an Apple event of a class and ID sent
// to the runtime and served synchronously on the main thread. Only the applet's own
// script in this process reaches it; nothing listens for other processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/script_engine.h"
#include "host/descriptor.h"
#include "host/value.h"

namespace lumetto::host {

// How a command reads its direct parameter.
enum class CommandForm { Text, Value, Record, List, None, ListOrText };

struct CommandRow {
  const char* eventClass;
  const char* eventID;
  const char* name;
  CommandForm form;
  bool answers;
};

// Every command of the runtime, in the order they are registered.
const std::vector<CommandRow>& commandTable();

struct CommandInput {
  // The direct parameter read by the command's form; nothing when it is absent or unreadable.
  std::optional<Value> parameter;
  const AppleEvent& event;
};

// Answers the command's answer, or nothing for an empty reply.
using CommandHandler = std::function<std::optional<Value>(const CommandInput& input)>;

class CommandChannel final : public engine::CommandSink {
 public:
  // A subsystem offers its implementation of a row of the table; it is registered with
  // the others at start-up. Answers false for a class and ID not in the table.
  bool provide(const char* eventClass, const char* eventID, CommandHandler handler);
  // Registers every provided command, in the table's order.
  void registerCommands();
  bool isRegistered(FourCC eventClass, FourCC eventID) const;

  bool dispatch(const AppleEvent& event, AppleEvent& reply) override;

 private:
  struct Entry {
    const CommandRow* row;
    CommandHandler handler;
  };
  static std::uint64_t keyOf(FourCC c, FourCC i) { return (std::uint64_t(c) << 32) | i; }
  std::map<std::uint64_t, Entry> provided_;
  std::map<std::uint64_t, Entry> registered_;
};

std::optional<Value> readParameter(CommandForm form, const AppleEvent& event);

}  // namespace lumetto::host
