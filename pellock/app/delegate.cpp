/*
 * Shows incoming notifications as text in one read-only GTK window. A bus signal goes from the
 * observer to the monitor, whose output callback appends text to the buffer, while the bounded log
 * says what to cut from the front. Construction builds the window, but no signal arrives until
 * launch creates the monitor and then the observer. Closing the window drops the observer and
 * clears the widget pointers, after which append_text does nothing.
 */
#include "app/delegate.h"

#include <cstring>

namespace pellock {

namespace {

constexpr char kPreferredFamily[] = "Monaco";
constexpr char kPreferredFont[] = "Monaco 13";
constexpr char kFallbackFont[] = "Monospace 13";

bool has_family(PangoContext* context, const char* wanted) {
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_context_list_families(context, &families, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), wanted) == 0;
  }
  // Only the array belongs to the caller; Pango keeps the families themselves.
  g_free(families);
  return found;
}

// Looked up through the schema source so a desktop without these schemas is no fatal error.
std::string desktop_monospace_font() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return kFallbackFont;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return kFallbackFont;
  std::string font = kFallbackFont;
  // Reading a key the schema lacks would abort the process, so it is checked first.
  if (g_settings_schema_has_key(schema, "monospace-font-name")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    char* name = g_settings_get_string(settings, "monospace-font-name");
    // An empty setting counts as unset and leaves the fallback.
    if (name && *name) font = name;
    g_free(name);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return font;
}

}  // namespace

std::string choose_entry_font(PangoContext* context) {
  return has_family(context, kPreferredFamily) ? kPreferredFont : desktop_monospace_font();
}

PellockAppDelegate::PellockAppDelegate(Options options)
    : options_(std::move(options)), log_(options_.max_text_bytes) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "pellock");
  gtk_window_set_default_size(window_, 760, 560);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  GtkWidget* view = gtk_text_view_new();
  text_view_ = GTK_TEXT_VIEW(view);
  gtk_text_view_set_editable(text_view_, FALSE);
  gtk_text_view_set_cursor_visible(text_view_, FALSE);
  gtk_text_view_set_wrap_mode(text_view_, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(text_view_, 6);
  gtk_text_view_set_right_margin(text_view_, 6);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window_), scroller);

  font_ = choose_entry_font(gtk_widget_get_pango_context(view));
  entry_tag_ = gtk_text_buffer_create_tag(gtk_text_view_get_buffer(text_view_), "entry", "font",
                                          font_.c_str(), nullptr);
  vertical_ = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  // The adjustment emits "changed" when its extent changes, not when its value does, so scrolling
  // to the end from that handler does not trigger it again.
  g_signal_connect(vertical_, "changed", G_CALLBACK(&on_extent_changed), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(&on_reader_scrolls), this);
  g_signal_connect(view, "move-cursor", G_CALLBACK(&on_reader_moves), this);
  g_signal_connect(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)),
                   "button-press-event", G_CALLBACK(&on_reader_scrolls), this);

  g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
}

// Stops the signals first, then disconnects from the window before destroying it, so on_destroy
// and the on_close callback do not run from here. After the user has closed the window, window_ is
// null and that part is skipped.
PellockAppDelegate::~PellockAppDelegate() {
  observer_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(vertical_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void PellockAppDelegate::on_destroy(GtkWidget*, gpointer self) {
  auto* d = static_cast<PellockAppDelegate*>(self);
  g_signal_handlers_disconnect_by_data(d->vertical_, d);
  d->observer_.reset();
  d->window_ = nullptr;
  d->text_view_ = nullptr;
  if (d->options_.on_close) d->options_.on_close();
}

void PellockAppDelegate::application_did_finish_launching(GDBusConnection* bus) {
  // The monitor must exist before the observer that feeds it.
  monitor_.emplace(
      options_.dont_print_same_notification, [this](std::string_view text) { append_text(text); },
      options_.checked_max_bytes);
  observer_ = std::make_unique<BusObserver>(
      bus, [this](const Notification& n) { all_distributed_notifications(n); });
}

void PellockAppDelegate::all_distributed_notifications(const Notification& n) {
  if (monitor_) monitor_->receive(n);
}

void PellockAppDelegate::append_text(std::string_view raw) {
  if (!text_view_) return;
  // GtkTextBuffer rejects invalid UTF-8 outright; repair rather than lose the entry.
  std::string text(raw);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(text_view_);
  // The log counts the repaired text, so its character counts match buffer offsets. The new entry
  // is counted but never among those cut, so the trim can run before the insert: an old notice of
  // 90 characters plus dropped entries of 200 and 150 deletes the first 440.
  if (const std::optional<BoundedLog::Trim> trim = log_.append(text)) {
    GtkTextIter start, cut;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_offset(buffer, &cut, static_cast<gint>(trim->remove_chars));
    gtk_text_buffer_delete(buffer, &start, &cut);
    gtk_text_buffer_get_start_iter(buffer, &start);
    // The notice goes in at offset 0, where the next trim counts on finding it.
    gtk_text_buffer_insert_with_tags(buffer, &start, trim->notice.data(),
                                     static_cast<gint>(trim->notice.size()), entry_tag_, nullptr);
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert_with_tags(buffer, &end, text.data(), static_cast<gint>(text.size()),
                                   entry_tag_, nullptr);
  follow_end_ = true;
  // GTK may not have measured the new lines yet, so this can stop short; on_extent_changed
  // finishes the scroll while follow_end_ holds.
  scroll_to_end(vertical_);
}

void PellockAppDelegate::scroll_to_end(GtkAdjustment* adjustment) {
  // With an upper bound of 2000 and a page of 560, the value becomes 1440, which puts the end of
  // the text at the bottom edge.
  gtk_adjustment_set_value(
      adjustment, gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment));
}

void PellockAppDelegate::on_extent_changed(GtkAdjustment* adjustment, gpointer self) {
  auto* d = static_cast<PellockAppDelegate*>(self);
  if (d->follow_end_) d->scroll_to_end(adjustment);
}

// The reader took over; the next entry brings the end back into view.
gboolean PellockAppDelegate::on_reader_scrolls(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PellockAppDelegate*>(self)->follow_end_ = false;
  // Returning FALSE lets GTK go on to do the scrolling itself.
  return FALSE;
}

void PellockAppDelegate::on_reader_moves(GtkTextView*, GtkMovementStep, gint, gboolean,
                                         gpointer self) {
  static_cast<PellockAppDelegate*>(self)->follow_end_ = false;
}

}  // namespace pellock
