/*
 * Turns a finished CheckReport into text, JSON or an exit code, without changing it. The three
 * functions are independent, and main picks text or JSON for the output and then takes the exit
 * code from the same verdict.
 */
#include "release_check/report_output.hpp"

namespace velmora::release_check {
namespace {

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Installs:
            return "installs";
        case Verdict::NoUpdate:
            return "no-update";
        case Verdict::Refused:
            return "refused";
    }
    return "refused";
}

// Pads but never cuts. With widths 10 and 6 and one space between, the detail starts after 17
// characters for "download" and "ok"; a longer step name would push it right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string reportText(const CheckReport& report) {
    std::string out;
    for (const auto& step : report.steps)
        out +=
            padded(step.name, 10) + " " + padded(step.ok ? "ok" : "FAIL", 6) + step.detail + "\n";
    out += "verdict: " + report.summary + "\n";
    if (report.shellLine)
        out += *report.shellLine + "\n";
    return out;
}

nlohmann::json reportJson(const CheckReport& report) {
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& step : report.steps) {
        // Starts from a copy of the facts, so they sit beside the fixed keys in one flat object.
        // The keys set next win over facts called "step", "ok" or "detail".
        nlohmann::json item = step.facts;
        item["step"] = step.name;
        item["ok"] = step.ok;
        item["detail"] = step.detail;
        steps.push_back(std::move(item));
    }
    return {
        {"verdict", verdictName(report.verdict)},
        {"installs", report.verdict == Verdict::Installs},
        {"summary", report.summary},
        {"shellLine",
         report.shellLine ? nlohmann::json(*report.shellLine) : nlohmann::json(nullptr)},
        {"steps", std::move(steps)},
    };
}

// The value 2 is not used here, because main returns it for usage errors.
int exitCodeOf(const CheckReport& report) {
    switch (report.verdict) {
        case Verdict::Installs:
            return 0;
        case Verdict::NoUpdate:
            return 3;
        case Verdict::Refused:
            return 1;
    }
    return 1;
}

}  // namespace velmora::release_check
