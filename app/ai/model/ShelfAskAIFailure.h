#pragma once

// Every way an answer can fail, and what the user is told about it.

#include "app/ai/model/OnDeviceModel.h"
#include "app/ai/model/ShelfAskAIProblem.h"
#include "app/ai/model/ShelfLanguageRequest.h"

#include <QString>

namespace brevold {

struct ShelfAskAIFailure {
    enum class Kind {
        problem,   // a ShelfAskAIProblem
        onDevice,  // an error of the on-device model
        cancelled, // the task was cancelled
        stream,    // the reply broke off while its body was read
    };
    Kind kind = Kind::problem;
    ShelfAskAIProblem problem = ShelfAskAIProblem::unreachable;
    OnDeviceModelError onDevice = OnDeviceModelError::other;

    static ShelfAskAIFailure of(ShelfAskAIProblem p) { return {Kind::problem, p, {}}; }
    static ShelfAskAIFailure of(OnDeviceModelError e) { return {Kind::onDevice, {}, e}; }
    static ShelfAskAIFailure cancellation() { return {Kind::cancelled, {}, {}}; }
    static ShelfAskAIFailure streamError() { return {Kind::stream, {}, {}}; }
    bool is(ShelfAskAIProblem p) const { return kind == Kind::problem && problem == p; }
    bool operator==(const ShelfAskAIFailure& o) const {
        return kind == o.kind && (kind != Kind::problem || problem == o.problem) &&
               (kind != Kind::onDevice || onDevice == o.onDevice);
    }
};

namespace ShelfAskAIService {

QString message(const ShelfAskAIFailure& failure);
ShelfLanguageRecovery recovery(const ShelfAskAIFailure& failure);
QString availabilityText(const OnDeviceAvailability& availability);
bool settingsCanFix(const OnDeviceAvailability& availability);

} // namespace ShelfAskAIService

} // namespace brevold
