#pragma once
// Named assets in named groups (engine slot 48). The application supplies the
// assets; the component preloads and releases them by name, by group or by
// tag, hands them out on demand (loading them first), and updates all of them
// once per frame. Main thread only.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/String.hpp"

namespace pex {

class IAsset {
public:
    virtual ~IAsset() = default;
    virtual bool preload() = 0;
    virtual void update() = 0;
    virtual bool release() = 0;
    virtual const Array<String>& tags() = 0;
};

class IPexilAsset : public IPexilComponent {
public:
    static IPexilAsset* Create();
    virtual void update() = 0;
    // False for a name already taken in the group (the new asset is destroyed);
    // with `preload`, the result of the asset's preload().
    virtual bool registerAsset(const String& group, const String& name, std::unique_ptr<IAsset> asset,
                               bool preload) = 0;
    // The asset once its preload() succeeded, else null.
    virtual IAsset* get(const String& group, const String& name) = 0;
    virtual bool isRegistered(const String& group, const String& name) = 0;
    virtual bool preload(const String& group, const String& name) = 0;
    virtual bool preloadByTag(const String& group, const String& tag) = 0;
    virtual bool preloadGroup(const String& group) = 0;
    virtual bool release(const String& group, const String& name) = 0;
    virtual bool releaseByTag(const String& group, const String& tag) = 0;
    virtual bool releaseGroup(const String& group) = 0;
    virtual void unregister(const String& group, const String& name) = 0;
    virtual void unregisterByTag(const String& group, const String& tag) = 0;
    virtual void unregisterGroup(const String& group) = 0;
};

class CAsset final : public IPexilAsset {
public:
    void update() override;
    bool registerAsset(const String& group, const String& name, std::unique_ptr<IAsset> asset,
                       bool preload) override;
    IAsset* get(const String& group, const String& name) override;
    bool isRegistered(const String& group, const String& name) override;
    bool preload(const String& group, const String& name) override;
    bool preloadByTag(const String& group, const String& tag) override;
    bool preloadGroup(const String& group) override;
    bool release(const String& group, const String& name) override;
    bool releaseByTag(const String& group, const String& tag) override;
    bool releaseGroup(const String& group) override;
    void unregister(const String& group, const String& name) override;
    void unregisterByTag(const String& group, const String& tag) override;
    void unregisterGroup(const String& group) override;

private:
    using Group = std::unordered_map<String, std::unique_ptr<IAsset>>;

    std::unordered_map<String, Group> groups_;
};

}  // namespace pex
