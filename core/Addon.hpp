#pragma once
// Named add-ons (engine slot 50), supplied by the application and updated
// last in every frame. An add-on whose update fails ends the frame loop.
// Main thread only.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/String.hpp"

namespace pex {

class IAddon {
public:
    virtual ~IAddon() = default;
    virtual String name() = 0;
    virtual bool init() = 0;
    virtual bool update() = 0;
};

class IPexilAddon : public IPexilComponent {
public:
    static IPexilAddon* Create();
    // False when an add-on failed: the frame loop ends.
    virtual bool update() = 0;
    // Stores the add-on under its name once its init() succeeded.
    virtual bool registerAddon(std::shared_ptr<IAddon> addon) = 0;
    virtual void unregister(const String& name) = 0;
    virtual bool isRegistered(const String& name) = 0;
    virtual IAddon* get(const String& name) = 0;
};

class CAddon final : public IPexilAddon {
public:
    bool update() override;
    bool registerAddon(std::shared_ptr<IAddon> addon) override;
    void unregister(const String& name) override;
    bool isRegistered(const String& name) override;
    IAddon* get(const String& name) override;

private:
    std::unordered_map<String, std::shared_ptr<IAddon>> addons_;
};

}  // namespace pex
