// The charts' geometry. Coordinates are in tenths of a viewBox unit, so that they are exact
// integers; the stylesheet gives colours (light and dark) and fonts.
#include "svg_chart.hpp"

#include <algorithm>

namespace belvane {

namespace {

// Draws bar charts as SVG inside a figure, appended to a page. Each of the two chart functions
// works out its layout, calls open_svg, adds axes, bars and text, and ends with close_svg; bar
// lengths come from scaled, relative to largest_value. The fixed layout is in whole units, written
// with number, while bar lengths and column positions are in tenths, written with tenths, so a
// whole unit is multiplied by 10 before it joins them.
constexpr std::int64_t chart_width = 560;
constexpr std::int64_t row_height = 22;
constexpr std::int64_t bar_thickness = 16;
constexpr std::int64_t label_width = 170;
// Kept free to the right of the longest horizontal bar, for the value written after it.
constexpr std::int64_t value_room = 64;
constexpr std::int64_t top_room = 10;
constexpr std::int64_t axis_room = 42;
constexpr std::int64_t column_area_height = 160;
// Columns narrower than this (in tenths) get their values written upwards.
constexpr std::int64_t narrowest_upright_column = 300;

// Starting from 0 gives an empty chart, or one without a positive value, a largest of 0, which
// scaled handles.
std::int64_t largest_value(const bar_chart& chart) {
    std::int64_t largest = 0;
    for (const chart_bar& bar : chart.bars) largest = std::max(largest, bar.value);
    return largest;
}

// A length of `value` out of `largest` over `span` units, in tenths.
std::int64_t scaled(std::int64_t value, std::int64_t largest, std::int64_t span) {
    // This also keeps the division below from a `largest` of 0.
    if (largest <= 0 || value <= 0) return 0;
    // At least 10 tenths, one unit, so that a small value still shows. Over 326 units, 500 of 1000
    // gives 1630 tenths, while 1 of 1000 would give 3 and is raised to 10.
    return std::max<std::int64_t>(
        10, static_cast<std::int64_t>(static_cast<double>(value) / static_cast<double>(largest) *
                                      static_cast<double>(span * 10)));
}

// Leaves the svg, its frame and the figure open for close_svg. The ids of the title and
// description are made from chart.id, so two charts on one page need different ids for
// aria-labelledby to find the right ones.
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
    markup(page, " and ");
    text(page, chart.value_axis);
    markup(page, ": ");
    // The description names every bar with its value, including those that column_chart draws
    // without a label or a number.
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        if (i > 0) markup(page, "; ");
        text(page, chart.bars[i].label);
        markup(page, " ");
        count(page, chart.bars[i].value);
    }
    if (chart.bars.empty()) markup(page, "none");
    markup(page, ".</desc>");
}

void close_svg(page_text& page, const bar_chart& chart) {
    markup(page, "</svg></div><figcaption>");
    text(page, chart.title);
    markup(page, "</figcaption></figure>\n");
}


}  // namespace

void horizontal_bar_chart(page_text& page, const bar_chart& chart) {
    // An empty chart keeps the height of one row, where "none" is written. Three bars make a
    // height of 10 + 3 * 22 + 42 = 118.
    const auto rows = static_cast<std::int64_t>(std::max<std::size_t>(chart.bars.size(), 1));
    const std::int64_t plot_top = top_room;
    const std::int64_t plot_height = rows * row_height;
    const std::int64_t height = plot_top + plot_height + axis_room;
    // 560 - 170 - 64 = 326 units for the longest bar.
    const std::int64_t span = chart_width - label_width - value_room;
    const std::int64_t largest = largest_value(chart);
    open_svg(page, chart, height);
    // The axes: the labels' edge and the baseline under the bars.
    markup(page, "<path class=\"axis\" d=\"M");
    number(page, label_width);
    markup(page, " ");
    number(page, plot_top);
    markup(page, "V");
    number(page, plot_top + plot_height);
    markup(page, "H");
    number(page, label_width + span);
    markup(page, "\"/>");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const chart_bar& bar = chart.bars[i];
        const std::int64_t y = plot_top + static_cast<std::int64_t>(i) * row_height;
        const std::int64_t length = scaled(bar.value, largest, span);
        markup(page, "<text class=\"label end\" x=\"");
        number(page, label_width - 6);
        markup(page, "\" y=\"");
        // y is the text's baseline, so it lies 5 units below the middle of the row for the letters
        // to look centred: 26 in the first row, which begins at 10.
        number(page, y + row_height / 2 + 5);
        markup(page, "\">");
        text(page, bar.label);
        markup(page, "</text><rect class=\"bar\" x=\"");
        number(page, label_width);
        markup(page, "\" y=\"");
        // Half of what the bar leaves of its row, 3 units, goes above it, which makes a gap of 6
        // between bars.
        number(page, y + (row_height - bar_thickness) / 2);
        markup(page, "\" width=\"");
        tenths(page, length);
        markup(page, "\" height=\"");
        number(page, bar_thickness);
        markup(page, "\"/><text class=\"value\" x=\"");
        // The value begins 4 units after the bar. For the longest one that is 1700 + 3260 + 40 =
        // 5000 tenths, x = 500, with 60 units left for the digits.
        tenths(page, label_width * 10 + length + 40);
        markup(page, "\" y=\"");
        number(page, y + row_height / 2 + 5);
        markup(page, "\">");
        count(page, bar.value);
        markup(page, "</text>");
    }
    if (chart.bars.empty()) {
        markup(page, "<text class=\"label\" x=\"");
        number(page, label_width + 8);
        markup(page, "\" y=\"");
        number(page, plot_top + row_height / 2 + 5);
        markup(page, "\">none</text>");
    }
    // Axis labels: what the rows are, at the top left; what the lengths count, under the axis.
    markup(page, "<text class=\"axis-label end\" x=\"");
    number(page, label_width - 6);
    markup(page, "\" y=\"");
    number(page, plot_top + plot_height + 28);
    markup(page, "\">");
    text(page, chart.label_axis);
    markup(page, "</text><text class=\"axis-label\" x=\"");
    number(page, label_width + 6);
    markup(page, "\" y=\"");
    number(page, plot_top + plot_height + 28);
    markup(page, "\">");
    text(page, chart.value_axis);
    // The bytes are a right arrow in UTF-8, so the page has to be read as UTF-8.
    markup(page, " \xE2\x86\x92</text>");
    close_svg(page, chart);
}

void column_chart(page_text& page, const bar_chart& chart, std::size_t label_every) {
    const std::int64_t left = 50;
    const std::int64_t right = 10;
    // The 34 units more than top_room hold the value above the tallest column and the name of the
    // value axis. The plot then runs from 44 to 204.
    const std::int64_t plot_top = top_room + 34;
    const std::int64_t plot_bottom = plot_top + column_area_height;
    const std::int64_t height = plot_bottom + axis_room + 10;
    const auto columns = static_cast<std::int64_t>(std::max<std::size_t>(chart.bars.size(), 1));
    // Whole division: 12 columns get 5000 / 12 = 416 tenths each, and the few tenths over stay
    // blank at the right. The column takes 8 tenths of its slot, here 332.
    const std::int64_t slot = (chart_width - left - right) * 10 / columns;  // tenths
    const std::int64_t width = slot * 8 / 10;
    const std::int64_t largest = largest_value(chart);
    open_svg(page, chart, height);
    markup(page, "<path class=\"axis\" d=\"M");
    number(page, left);
    markup(page, " ");
    number(page, plot_top);
    markup(page, "V");
    number(page, plot_bottom);
    markup(page, "H");
    number(page, chart_width - right);
    markup(page, "\"/><text class=\"value end\" x=\"");
    number(page, left - 4);
    markup(page, "\" y=\"");
    number(page, plot_top + 4);
    markup(page, "\">");
    // The top of the axis stands for the largest value, as scaled gives that value the full height
    // of the plot.
    count(page, largest);
    markup(page, "</text><text class=\"value end\" x=\"");
    number(page, left - 4);
    markup(page, "\" y=\"");
    number(page, plot_bottom);
    markup(page, "\">0</text>");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const chart_bar& bar = chart.bars[i];
        // Centres the column in its slot: the second of 12 begins at 500 + 416 + 42 = 958 tenths.
        const std::int64_t x = left * 10 + static_cast<std::int64_t>(i) * slot + (slot - width) / 2;
        const std::int64_t length = scaled(bar.value, largest, column_area_height);
        const std::int64_t middle = x + width / 2;
        // A value of 0 or less gets neither a column nor a number, but can still have its label.
        if (length > 0) {
            markup(page, "<rect class=\"bar\" x=\"");
            tenths(page, x);
            markup(page, "\" y=\"");
            // y grows downwards in SVG, so a column's top is the baseline less its length: 2040 -
            // 1600 = 440 for the largest value, which is plot_top.
            tenths(page, plot_bottom * 10 - length);
            markup(page, "\" width=\"");
            tenths(page, width);
            markup(page, "\" height=\"");
            tenths(page, length);
            // 16 columns have slots of 312 tenths and upright values; 17 have 294 and turned ones.
            if (slot >= narrowest_upright_column) {
                markup(page, "\"/><text class=\"value small middle\" x=\"");
                tenths(page, middle);
                markup(page, "\" y=\"");
                tenths(page, plot_bottom * 10 - length - 30);
                markup(page, "\">");
            } else {
                // Too narrow for the digits side by side: they run upwards from the column.
                const std::int64_t y = plot_bottom * 10 - length - 30;
                markup(page, "\"/><text class=\"value small\" x=\"");
                // Once turned, the text's baseline is a vertical line, so it is moved 3.5 units
                // right of the middle to centre the digits on the column. The rotation below must
                // use this same point, or the text would swing away from its column.
                tenths(page, middle + 35);
                markup(page, "\" y=\"");
                tenths(page, y);
                markup(page, "\" transform=\"rotate(-90 ");
                tenths(page, middle + 35);
                markup(page, " ");
                tenths(page, y);
                markup(page, ")\">");
            }
            count(page, bar.value);
            markup(page, "</text>");
        }
        // Thins out crowded labels: 5 labels the columns 0, 5, 10 and so on. 0 and 1 label each
        // column, and testing them first avoids a remainder by 0.
        if (label_every <= 1 || i % label_every == 0) {
            markup(page, "<text class=\"label small middle\" x=\"");
            tenths(page, middle);
            markup(page, "\" y=\"");
            number(page, plot_bottom + 16);
            markup(page, "\">");
            text(page, bar.label);
            markup(page, "</text>");
        }
    }
    markup(page, "<text class=\"axis-label middle\" x=\"");
    number(page, left + (chart_width - left - right) / 2);
    markup(page, "\" y=\"");
    number(page, plot_bottom + 36);
    markup(page, "\">");
    text(page, chart.label_axis);
    markup(page, "</text><text class=\"axis-label\" x=\"");
    number(page, 4);
    markup(page, "\" y=\"");
    number(page, top_room + 4);
    markup(page, "\">");
    text(page, chart.value_axis);
    markup(page, "</text>");
    close_svg(page, chart);
}

}  // namespace belvane
