#pragma once
// Timed effects (engine slot 47). Each effect id owns a list of effect objects
// supplied by the application. Every update ages them by the time since the
// id's previous update times its speed and tells each its age; an effect
// drops out when it returns false or grows older than 10 seconds.
// Main thread only.

#include <cstdint>
#include <memory>

#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "core/String.hpp"

namespace pex {

class IEffect {
public:
    virtual ~IEffect() = default;
    // False: the effect is finished.
    virtual bool update(double elapsedSeconds) = 0;
};

struct EffectData {
    struct Entry {
        std::unique_ptr<IEffect> effect;
        double elapsedSeconds = 0.0;
    };
    Array<Entry> effects;
    // MonotonicMicroseconds of the last update; 0 before the first one and after pause.
    uint64_t lastUpdateMicroseconds = 0;
    double speed = 1.0;
    bool paused = false;
};

class IPexilEffect : public IPexilComponent {
public:
    static IPexilEffect* Create();
    virtual bool init() = 0;
    virtual uint32_t create() = 0;
    virtual void release(uint32_t id) = 0;
    // A paused id does not take the effect (it is destroyed).
    virtual void add(uint32_t id, std::unique_ptr<IEffect> effect) = 0;
    virtual void pause(uint32_t id) = 0;
    virtual void resume(uint32_t id) = 0;
    virtual bool isPaused(uint32_t id) = 0;
    virtual int32_t count(uint32_t id) = 0;
    virtual double getSpeed(uint32_t id) = 0;
    virtual void setSpeed(uint32_t id, double speed) = 0;
    virtual void update(uint32_t id) = 0;
    virtual void clear(uint32_t id) = 0;
};

// Every operation on an unknown id works on the null data (id 0).
class CEffect final : public IPexilEffect {
public:
    static constexpr double kMaxAgeSeconds = 10.0;

    ~CEffect() override;

    bool init() override;
    uint32_t create() override;
    void release(uint32_t id) override;
    void add(uint32_t id, std::unique_ptr<IEffect> effect) override;
    void pause(uint32_t id) override;
    void resume(uint32_t id) override;
    bool isPaused(uint32_t id) override;
    int32_t count(uint32_t id) override;
    double getSpeed(uint32_t id) override;
    void setSpeed(uint32_t id, double speed) override;
    void update(uint32_t id) override;
    void clear(uint32_t id) override;

private:
    std::shared_ptr<EffectData> data(uint32_t id) const;

    HandleManager<EffectData> handles_{u"Effect"};
};

}  // namespace pex
