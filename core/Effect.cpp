#include "core/Effect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/Clock.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"

namespace pex {

namespace {

constexpr int32_t kProfilerSlot = 23;

// Whole microseconds of a scaled interval, truncated toward zero. The speed
// may be negative, huge or not a number: the result stays a signed value
// within range, so no out-of-range or negative double is ever converted.
int64_t ScaledMicroseconds(uint64_t interval, double speed) {
    const double scaled = double(interval) * speed;
    if (std::isnan(scaled)) return 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (scaled >= kLimit) return std::numeric_limits<int64_t>::max();
    if (scaled <= -kLimit) return std::numeric_limits<int64_t>::min();
    return int64_t(scaled);
}

}  // namespace

CEffect::~CEffect() { handles_.clear(); }

bool CEffect::init() {
    std::shared_ptr<EffectData> nullData(new (std::nothrow) EffectData());
    if (!nullData) {
        Logger::WriteLiteral(LogLevel::fail, u"CEffect: Null Effect の作成に失敗しました。");
        return false;
    }
    handles_.setNullData(std::move(nullData));
    return true;
}

uint32_t CEffect::create() {
    std::shared_ptr<EffectData> effectData(new (std::nothrow) EffectData());
    const uint32_t id = effectData ? handles_.add(std::move(effectData)) : 0;
    if (id == 0) Logger::WriteLiteral(LogLevel::fail, u"CEffect: Effect の作成に失敗しました。");
    return id;
}

void CEffect::release(uint32_t id) {
    if (id == 0 || !handles_.get(id)) return;
    handles_.erase(id);
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

std::shared_ptr<EffectData> CEffect::data(uint32_t id) const {
    if (auto found = handles_.get(id)) return found;
    return handles_.get(0);
}

void CEffect::add(uint32_t id, std::unique_ptr<IEffect> effect) {
    const auto d = data(id);
    if (!d || !effect || d->paused) return;
    d->effects.push_back({std::move(effect), 0.0});
}

void CEffect::pause(uint32_t id) {
    if (const auto d = data(id)) {
        d->paused = true;
        d->lastUpdateMicroseconds = 0;
    }
}

void CEffect::resume(uint32_t id) {
    if (const auto d = data(id)) d->paused = false;
}

bool CEffect::isPaused(uint32_t id) {
    const auto d = data(id);
    return d && d->paused;
}

int32_t CEffect::count(uint32_t id) {
    const auto d = data(id);
    return d ? int32_t(d->effects.size()) : 0;
}

double CEffect::getSpeed(uint32_t id) {
    const auto d = data(id);
    return d ? d->speed : 1.0;
}

void CEffect::setSpeed(uint32_t id, double speed) {
    if (const auto d = data(id)) d->speed = speed;
}

void CEffect::update(uint32_t id) {
    // Held for the whole pass, so an effect that releases its own id does not
    // pull the list away from under the loop.
    const auto d = data(id);
    if (!d) return;

    const uint64_t now = MonotonicMicroseconds();
    // The first update, and the first after a pause, has no previous time to
    // measure from: its interval is 0, so effects added meanwhile start young.
    int64_t delta = 0;
    if (!d->paused && d->lastUpdateMicroseconds != 0 && now > d->lastUpdateMicroseconds)
        delta = ScaledMicroseconds(now - d->lastUpdateMicroseconds, d->speed);
    d->lastUpdateMicroseconds = now;
    const double step = double(delta) / 1000000.0;

    // Effects added by an effect during the pass wait for the next one.
    size_t remaining = d->effects.size();
    size_t i = 0;
    while (remaining > 0 && i < d->effects.size()) {
        --remaining;
        EffectData::Entry& entry = d->effects[i];
        entry.elapsedSeconds += step;
        const double age = entry.elapsedSeconds;
        if (age < 0.0) {  // not started yet
            ++i;
            continue;
        }
        IEffect* const effect = entry.effect.get();
        const bool keep = age <= kMaxAgeSeconds && effect->update(age);
        // The call may have added, cleared or released effects: find this one again.
        if (i >= d->effects.size() || d->effects[i].effect.get() != effect) {
            auto it = std::find_if(d->effects.begin(), d->effects.end(),
                                   [effect](const EffectData::Entry& e) { return e.effect.get() == effect; });
            if (it == d->effects.end()) continue;  // already gone
            i = size_t(it - d->effects.begin());
        }
        if (keep)
            ++i;
        else
            d->effects.erase(d->effects.begin() + std::ptrdiff_t(i));
    }
}

void CEffect::clear(uint32_t id) {
    if (const auto d = data(id)) {
        Array<EffectData::Entry> dropped;
        dropped.swap(d->effects);  // destroyed after the list is already empty
    }
}

IPexilEffect* IPexilEffect::Create() { return new CEffect(); }

}  // namespace pex
