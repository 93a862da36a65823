// Bar charts drawn as inline SVG, with nothing fetched and nothing computed in the browser:
// each chart has a title and a description that gives every number, for screen readers, and
// shows its numbers and axis labels as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/pages/page_text_internal.hpp"

namespace belvane {

struct chart_bar {
    std::string label;
    std::int64_t value = 0;
};

struct bar_chart {
    std::string id;           // unique in the page: names the title and description
    std::string title;        // the chart's title, also its caption
    std::string label_axis;   // what the bars are
    std::string value_axis;   // what their lengths count
    std::vector<chart_bar> bars;
};

// Loudness over time: each column the loudest peak of its stretch, drawn up and down from
// the middle line, and a span from the start marked (the preview's).
struct waveform_chart {
    std::string id;
    std::string title;
    std::int64_t span_ms = 0;      // the time the columns cover
    std::int64_t marked_ms = 0;    // from the start: the span marked
    std::string marked_label;      // what the marked span is
    std::vector<std::uint16_t> peaks;  // 0 to 1000 of full scale, one a column
};
void waveform(page_text& page, const waveform_chart& chart);

// One bar per row, the label at its left and its value at its end: for named categories.
void horizontal_bar_chart(page_text& page, const bar_chart& chart);

// One column per bar, the labels below: for a histogram. Only every `label_every`th label is
// drawn under the axis (the description still names every bar); values are drawn above
// columns that are not zero.
void column_chart(page_text& page, const bar_chart& chart, std::size_t label_every = 1);

}  // namespace belvane
