#pragma once

// The text of one message (or one segment of a long message) as the reader sees it: paragraphs as
// labels whose styles are Pango attributes over the plain text (the text never goes through markup),
// and fenced code in boxes of their own with a copy button. A click on a link, mention or command
// reaches `onTap` with what it stands for; whether a link opens at once or asks first is in it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>

#include <memory>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/message_list/rich_text.h"

namespace plimo::chat {

struct RichTextStyle {
  Argb color = 0;
  Argb linkColor = 0;
  std::optional<Argb> tokenColor;  // mentions and commands; the link colour when none
};

class RichTextView : public Gtk::Box {
 public:
  using TapHandler = std::function<void(const message_list::LiveSpan&)>;

  // `clock` times the code blocks' "Đã chép" confirmation; it outlives the view.
  RichTextView(async::Clock& clock, const std::string& text, const RichTextStyle& style,
               const message_list::TokenSupport* tokens, TapHandler onTap);
  ~RichTextView() override;

  // The paragraph labels, in order (tests read their text and attributes).
  const std::vector<Gtk::Label*>& paragraphs() const { return _labels; }
  // Acts as a click at byte `index` of paragraph `paragraph` would. False when nothing live is there.
  bool tapAt(size_t paragraph, int index);
  // Whether the reader can select the text (always, except while the chat selects whole messages).
  void setSelectable(bool selectable);
  bool selectable() const { return _selectable; }
  // The tooltip over byte `index` of paragraph `paragraph`: "Gửi {text}" over a command, else none.
  std::optional<std::string> tooltipAt(size_t paragraph, int index) const;
  // Where the notice after a copy from a span's menu goes ("Đã sao chép liên kết"); none: no notice.
  void setNotice(std::function<void(const std::string&)> notice) { _notice = std::move(notice); }
  // The menu of the last right click on a live span, while it is open (tests read its items).
  Gtk::Menu* spanMenu() { return _menu.get(); }

 private:
  struct LiveRange {
    int start = 0;  // bytes in the label's text
    int end = 0;
    message_list::LiveSpan span;
  };
  struct ParagraphView {
    Gtk::Label* label = nullptr;
    std::vector<LiveRange> live;
  };

  Gtk::Widget* _paragraph(const message_list::Paragraph& paragraph, const RichTextStyle& style);
  Gtk::Widget* _code(const message_list::CodeBlock& block);
  bool _clicked(GdkEventButton* event, size_t paragraph, Gtk::Widget& area);
  std::optional<LiveRange> _spanAt(GdkEventButton* event, size_t paragraph, Gtk::Widget& area) const;
  // The span under (x, y) of the paragraph's area, in the area's coordinates.
  std::optional<LiveRange> _spanAtPoint(double x, double y, size_t paragraph, Gtk::Widget& area) const;
  const LiveRange* _rangeAt(size_t paragraph, int index) const;
  void _openMenu(const message_list::LiveSpan& span, GdkEventButton* event);

  async::Clock& _clock;
  std::vector<std::unique_ptr<async::Timer>> _copyTimers;  // one per code block
  TapHandler _onTap;
  std::function<void(const std::string&)> _notice;
  std::unique_ptr<Gtk::Menu> _menu;
  std::vector<ParagraphView> _views;
  std::vector<Gtk::Label*> _labels;
  std::vector<Gtk::Label*> _codeLabels;
  bool _selectable = true;
  std::optional<std::pair<double, double>> _pressAt;  // where the primary button went down on the text
};

}  // namespace plimo::chat
