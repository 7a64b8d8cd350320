#pragma once

#include <glib.h>

#include <cstddef>

#include "core/describe.h"
#include "core/notification.h"

namespace pellock {

// Names that are no valid D-Bus member travel inside this envelope signal.
inline constexpr char kEnvelopeInterface[] = "org.lumetto.DistributedNotification";
inline constexpr char kEnvelopeMember[] = "Posted";
inline constexpr char kEnvelopePath[] = "/org/lumetto/DistributedNotification";

// Longest name or object kept; longer ones are cut (and keyed as cut).
inline constexpr std::size_t kMaxNameBytes = 4096;

// A session-bus signal read as a distributed notification. Any signal: its name is
// "interface.member", its object the path, its user info { arguments = (...); sender = ...; }.
// A well-formed envelope instead yields what it carries; its empty object string means no
// object, and its empty userInfo record means no user info, since the envelope has no other
// way to say so.
Notification notification_from_signal(const char* sender, const char* object_path,
                                      const char* interface_name, const char* signal_name,
                                      GVariant* parameters, const DescribeLimits& limits = {});

}  // namespace pellock
