#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bus.h"
#include "core/bounded_log.h"
#include "core/defaults.h"
#include "core/monitor.h"

namespace pellock {

// The one window: a scrolling monospaced text view that grows by an entry per notification.
class PellockAppDelegate {
 public:
  struct Options {
    bool dont_print_same_notification = kDontPrintSameNotificationRegistered;
    std::size_t max_text_bytes = BoundedLog::kDefaultMaxBytes;
    std::size_t checked_max_bytes = CheckedDic::kDefaultMaxBytes;
    std::function<void()> on_close;  // the window was closed
  };

  explicit PellockAppDelegate(Options options);
  ~PellockAppDelegate();
  PellockAppDelegate(const PellockAppDelegate&) = delete;
  PellockAppDelegate& operator=(const PellockAppDelegate&) = delete;

  // Creates checkedDic and subscribes for all names and all objects.
  void application_did_finish_launching(GDBusConnection* bus);

  void all_distributed_notifications(const Notification& n);

  // Appends in the entry font and scrolls so the end of the text stays visible.
  void append_text(std::string_view text);

  GtkWindow* window() const { return window_; }
  GtkTextView* text_view() const { return text_view_; }
  const CheckedDic* checked_dic() const { return monitor_ ? &monitor_->checked_dic() : nullptr; }
  const std::string& font() const { return font_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_extent_changed(GtkAdjustment* adjustment, gpointer self);
  static gboolean on_reader_scrolls(GtkWidget*, GdkEvent*, gpointer self);
  static void on_reader_moves(GtkTextView*, GtkMovementStep, gint, gboolean, gpointer self);
  void scroll_to_end(GtkAdjustment* adjustment);

  Options options_;
  GtkWindow* window_ = nullptr;
  GtkTextView* text_view_ = nullptr;
  GtkTextTag* entry_tag_ = nullptr;
  GtkAdjustment* vertical_ = nullptr;
  // Set by an append, cleared when the reader scrolls: until then the end stays in view even
  // while the view is still measuring the new lines.
  bool follow_end_ = false;
  std::string font_;
  BoundedLog log_;
  std::optional<NotificationMonitor> monitor_;
  std::unique_ptr<BusObserver> observer_;
};

// "Monaco 13" where that family is installed, else the desktop's monospace font.
std::string choose_entry_font(PangoContext* context);

}  // namespace pellock
