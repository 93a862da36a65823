// The charts' geometry. Coordinates are in tenths of a viewBox unit, so that they are exact
// integers; the stylesheet gives colours (light and dark) and fonts. The bars of a chart are one
// path and its texts sit in groups that carry their class, so that a page of charts stays small.
#include "catalogue/pages/svg_chart_internal.hpp"

#include <algorithm>

namespace belvane {

namespace {

constexpr std::int64_t chart_width = 560;
constexpr std::int64_t row_height = 22;
constexpr std::int64_t bar_thickness = 16;
constexpr std::int64_t label_width = 170;
constexpr std::int64_t value_room = 64;
constexpr std::int64_t top_room = 10;
constexpr std::int64_t axis_room = 42;
constexpr std::int64_t column_area_height = 160;
// Columns narrower than this (in tenths) get their values written upwards.
constexpr std::int64_t narrowest_upright_column = 300;

// The width of a count as count() writes it, in tenths of a unit, at a font of `font_size`
// units: a digit at most 0.65 of the font (the widest digits of the fonts the stylesheet
// names), a separator or a minus 0.4, so that the longest label is given room enough.
std::int64_t count_width(std::int64_t value, std::int64_t font_size) {
    page_text digits;
    count(digits, value);
    std::int64_t hundredths_of_em = 0;
    for (const char c : digits.bytes) hundredths_of_em += c >= '0' && c <= '9' ? 65 : 40;
    return (hundredths_of_em * font_size + 9) / 10;
}

// The widest of the chart's values, written at `font_size`.
std::int64_t widest_count(const bar_chart& chart, std::int64_t font_size) {
    std::int64_t widest = count_width(0, font_size);
    for (const chart_bar& bar : chart.bars) widest = std::max(widest, count_width(bar.value, font_size));
    return widest;
}

constexpr std::int64_t font_size = 13;        // svg text, in the stylesheet
constexpr std::int64_t small_font_size = 11;  // svg .small

std::int64_t largest_value(const bar_chart& chart) {
    std::int64_t largest = 0;
    for (const chart_bar& bar : chart.bars) largest = std::max(largest, bar.value);
    return largest;
}

// A length of `value` out of `largest` over `span` units, in tenths; at least a tenth of a
// unit for any value above zero, so that no bar that counts something vanishes.
std::int64_t scaled(std::int64_t value, std::int64_t largest, std::int64_t span) {
    if (largest <= 0 || value <= 0) return 0;
    return std::max<std::int64_t>(
        10, static_cast<std::int64_t>(static_cast<double>(value) / static_cast<double>(largest) *
                                      static_cast<double>(span * 10)));
}

void open_svg(page_text& page, const bar_chart& chart, std::int64_t height) {
    markup(page, "<figure class=\"chart\"><div class=\"chart-frame\"><svg viewBox=\"0 0 ");
    number(page, chart_width);
    markup(page, " ");
    number(page, height);
    markup(page, "\" role=\"img\" aria-labelledby=\"");
    text(page, chart.id);
    markup(page, "-t ");
    text(page, chart.id);
    markup(page, "-d\"><title id=\"");
    text(page, chart.id);
    markup(page, "-t\">");
    text(page, chart.title);
    markup(page, "</title><desc id=\"");
    text(page, chart.id);
    markup(page, "-d\">");
    text(page, chart.label_axis);
    markup(page, ", counted in ");
    text(page, chart.value_axis);
    markup(page, ": ");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        if (i > 0) markup(page, "; ");
        text(page, chart.bars[i].label);
        markup(page, " ");
        count(page, chart.bars[i].value);
    }
    if (chart.bars.empty()) markup(page, "none");
    markup(page, ".</desc>\n");
}

void close_svg(page_text& page, const bar_chart& chart) {
    markup(page, "</svg></div><figcaption>");
    text(page, chart.title);
    markup(page, "</figcaption></figure>\n");
}

// A text at (x, y), in tenths.
void text_at(page_text& page, std::int64_t x, std::int64_t y, std::string_view words) {
    markup(page, "<text x=\"");
    tenths(page, x);
    markup(page, "\" y=\"");
    tenths(page, y);
    markup(page, "\">");
    text(page, words);
    markup(page, "</text>");
}

void count_at(page_text& page, std::int64_t x, std::int64_t y, std::int64_t value) {
    markup(page, "<text x=\"");
    tenths(page, x);
    markup(page, "\" y=\"");
    tenths(page, y);
    markup(page, "\">");
    count(page, value);
    markup(page, "</text>");
}

// A rectangle as a piece of a path: from (x, y), `width` across and `height` down, in tenths.
void box(page_text& page, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    markup(page, "M");
    tenths(page, x);
    markup(page, " ");
    tenths(page, y);
    markup(page, "h");
    tenths(page, width);
    markup(page, "v");
    tenths(page, height);
    markup(page, "h");
    tenths(page, -width);
    markup(page, "z");
}

// The two axes meeting at (left, bottom), in units.
void axes(page_text& page, std::int64_t left, std::int64_t top, std::int64_t bottom,
          std::int64_t right) {
    markup(page, "<path class=\"axis\" d=\"M");
    number(page, left);
    markup(page, " ");
    number(page, top);
    markup(page, "V");
    number(page, bottom);
    markup(page, "H");
    number(page, right);
    markup(page, "\"/>\n");
}

}  // namespace

void horizontal_bar_chart(page_text& page, const bar_chart& chart) {
    const auto rows = static_cast<std::int64_t>(std::max<std::size_t>(chart.bars.size(), 1));
    const std::int64_t plot_top = top_room;
    const std::int64_t plot_height = rows * row_height;
    const std::int64_t height = plot_top + plot_height + axis_room;
    // Room after the longest bar for its value: 4 units of gap, the widest value, 2 to spare.
    const std::int64_t values_room = std::max(value_room, (widest_count(chart, font_size) + 9) / 10 + 6);
    const std::int64_t span = chart_width - label_width - values_room;
    const std::int64_t largest = largest_value(chart);
    const auto row_top = [&](std::size_t i) {
        return (plot_top + static_cast<std::int64_t>(i) * row_height) * 10;
    };
    const std::int64_t baseline = (row_height / 2 + 5) * 10;  // of a row's texts, from its top
    open_svg(page, chart, height);
    axes(page, label_width, plot_top, plot_top + plot_height, label_width + span);
    markup(page, "<path class=\"bar\" d=\"");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const std::int64_t length = scaled(chart.bars[i].value, largest, span);
        if (length > 0) {
            box(page, label_width * 10, row_top(i) + (row_height - bar_thickness) * 5, length,
                bar_thickness * 10);
        }
    }
    markup(page, "\"/>\n<g class=\"label end\">");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        text_at(page, (label_width - 6) * 10, row_top(i) + baseline, chart.bars[i].label);
    }
    if (chart.bars.empty()) text_at(page, (label_width - 6) * 10, row_top(0) + baseline, "none");
    markup(page, "</g>\n<g class=\"value\">");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const std::int64_t length = scaled(chart.bars[i].value, largest, span);
        count_at(page, label_width * 10 + length + 40, row_top(i) + baseline, chart.bars[i].value);
    }
    // Axis labels: what the rows are, left of the axis; what the lengths count, right of it.
    markup(page, "</g>\n<g class=\"axis-label\"><text class=\"end\" x=\"");
    number(page, label_width - 6);
    markup(page, "\" y=\"");
    number(page, plot_top + plot_height + 28);
    markup(page, "\">");
    text(page, chart.label_axis);
    markup(page, "</text>");
    text_at(page, (label_width + 6) * 10, (plot_top + plot_height + 28) * 10,
            chart.value_axis + " \xE2\x86\x92");
    markup(page, "</g>\n");
    close_svg(page, chart);
}

void column_chart(page_text& page, const bar_chart& chart, std::size_t label_every) {
    // Room left of the axis for the largest value (4 units of gap, 4 to spare), and above the
    // columns for a value written upwards from the tallest (3 units of gap, 2 to spare).
    const std::int64_t left = std::max<std::int64_t>(50, (count_width(largest_value(chart), font_size) + 9) / 10 + 8);
    const std::int64_t widest_small = widest_count(chart, small_font_size);
    const std::int64_t right = 10;
    const std::int64_t plot_top = std::max<std::int64_t>(top_room + 34, (widest_small + 9) / 10 + 5);
    const std::int64_t plot_bottom = plot_top + column_area_height;
    const std::int64_t height = plot_bottom + axis_room + 10;
    const auto columns = static_cast<std::int64_t>(std::max<std::size_t>(chart.bars.size(), 1));
    const std::int64_t slot = (chart_width - left - right) * 10 / columns;  // tenths
    const std::int64_t width = slot * 8 / 10;
    const std::int64_t largest = largest_value(chart);
    const auto column_left = [&](std::size_t i) {
        return left * 10 + static_cast<std::int64_t>(i) * slot + (slot - width) / 2;
    };
    open_svg(page, chart, height);
    axes(page, left, plot_top, plot_bottom, chart_width - right);
    markup(page, "<path class=\"bar\" d=\"");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const std::int64_t length = scaled(chart.bars[i].value, largest, column_area_height);
        if (length > 0) box(page, column_left(i), plot_bottom * 10 - length, width, length);
    }
    markup(page, "\"/>\n<g class=\"value end\">");
    count_at(page, (left - 4) * 10, (plot_top + 4) * 10, largest);
    count_at(page, (left - 4) * 10, plot_bottom * 10, 0);
    // Side by side only where the widest value fits its column's slot, so that none runs into
    // the next or past the chart's edge.
    const bool upright = slot >= narrowest_upright_column && widest_small <= slot;
    // Too narrow for the digits side by side: they run upwards from the columns, in a group
    // turned a quarter, where a point (x, y) of the chart is (-y, x).
    markup_either(page, upright, "</g>\n<g class=\"value small middle\">",
                  "</g>\n<g class=\"value small\" transform=\"rotate(-90)\">");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const chart_bar& bar = chart.bars[i];
        const std::int64_t length = scaled(bar.value, largest, column_area_height);
        if (length == 0) continue;
        const std::int64_t middle = column_left(i) + width / 2;
        const std::int64_t above = plot_bottom * 10 - length - 30;
        if (upright) {
            count_at(page, middle, above, bar.value);
        } else {
            count_at(page, -above, middle + 35, bar.value);
        }
    }
    markup(page, "</g>\n<g class=\"label small middle\">");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        if (label_every > 1 && i % label_every != 0) continue;
        text_at(page, column_left(i) + width / 2, (plot_bottom + 16) * 10, chart.bars[i].label);
    }
    markup(page, "</g>\n<g class=\"axis-label\"><text class=\"middle\" x=\"");
    number(page, left + (chart_width - left - right) / 2);
    markup(page, "\" y=\"");
    number(page, plot_bottom + 36);
    markup(page, "\">");
    text(page, chart.label_axis);
    markup(page, "</text>");
    text_at(page, 40, (top_room + 4) * 10, chart.value_axis);
    markup(page, "</g>\n");
    close_svg(page, chart);
}

void waveform(page_text& page, const waveform_chart& chart) {
    const std::int64_t left = 10;
    const std::int64_t right = 10;
    const std::int64_t top = 24;
    const std::int64_t half = 50;  // units from the middle line to full scale
    const std::int64_t middle = top + half;
    const std::int64_t bottom = middle + half;
    const std::int64_t height = bottom + axis_room;
    const std::int64_t width = chart_width - left - right;
    const auto columns = static_cast<std::int64_t>(std::max<std::size_t>(chart.peaks.size(), 1));
    const std::int64_t slot = width * 10 / columns;  // tenths
    const auto at_time = [&](std::int64_t ms) {
        return left * 10 + (chart.span_ms > 0 ? std::min(ms, chart.span_ms) * width * 10 / chart.span_ms : 0);
    };
    // The description: the loudness of each tenth of the span, in words and numbers.
    bar_chart words;
    words.id = chart.id;
    words.title = chart.title;
    words.label_axis = "Loudest peak of each tenth of the time shown, from the start";
    words.value_axis = "per cent of full scale";
    for (std::size_t tenth = 0; tenth < 10 && !chart.peaks.empty(); ++tenth) {
        const std::size_t first = tenth * chart.peaks.size() / 10;
        const std::size_t end = (tenth + 1) * chart.peaks.size() / 10;
        std::uint16_t loudest = 0;
        for (std::size_t i = first; i < end; ++i) loudest = std::max(loudest, chart.peaks[i]);
        page_text from;
        duration(from, chart.span_ms * static_cast<std::int64_t>(tenth) / 10);
        words.bars.push_back({"from " + from.bytes, (loudest + 5) / 10});
    }
    open_svg(page, words, height);
    markup(page, "<path class=\"marked\" d=\"");
    box(page, left * 10, top * 10, at_time(chart.marked_ms) - left * 10, half * 20);
    markup(page, "\"/>\n<path class=\"axis\" d=\"M");
    number(page, left);
    markup(page, " ");
    number(page, middle);
    markup(page, "H");
    number(page, left + width);
    markup(page, "\"/>\n<path class=\"bar\" d=\"");
    for (std::size_t i = 0; i < chart.peaks.size(); ++i) {
        // At least a tenth of a unit, so that the line of a quiet stretch still shows.
        const std::int64_t reach = std::max<std::int64_t>(1, chart.peaks[i] * half * 10 / 1000);
        box(page, left * 10 + static_cast<std::int64_t>(i) * width * 10 / columns, middle * 10 - reach,
            std::max<std::int64_t>(1, slot * 8 / 10), 2 * reach);
    }
    markup(page, "\"/>\n<g class=\"label small\">");
    text_at(page, at_time(0) + 20, (top - 8) * 10, chart.marked_label);
    markup(page, "</g>\n<g class=\"value small\">");
    page_text start;
    duration(start, 0);
    text_at(page, left * 10, (bottom + 16) * 10, start.bytes);
    markup(page, "</g>\n<g class=\"value small end\">");
    page_text end;
    duration(end, chart.span_ms);
    text_at(page, (left + width) * 10, (bottom + 16) * 10, end.bytes);
    markup(page, "</g>\n<g class=\"axis-label\"><text class=\"middle\" x=\"");
    number(page, left + width / 2);
    markup(page, "\" y=\"");
    number(page, bottom + 32);
    markup(page, "\">time \xE2\x86\x92</text></g>\n");
    close_svg(page, words);
}

}  // namespace belvane
