/*
 * Owns assets in a two-level map, from group name to asset name to asset, and forwards update,
 * preload and release to them. Calls on a group look it up first and, apart from isRegistered(),
 * log an unknown group or name before giving up. Bulk preloads and releases go on past a failing
 * asset and return the combined result. Groups come into being in registerAsset() and stay known
 * after their last asset is gone.
 */
#include "core/Asset.hpp"

#include <algorithm>

#include "core/Logger.hpp"
#include "core/OnceIds.hpp"

namespace pex {

namespace {

// The endings of the messages for an unknown group and an unknown name.
struct Wording {
    const char16_t* group;
    const char16_t* name;
};
// The group tail follows a group name and the name tail a quoted asset name, so the two builders
// below serve all four operations.
constexpr Wording kGetWording{u" のアセットを取得しようとしました。", u" を取得しようとしました。"};
constexpr Wording kPreloadWording{u" のアセットをプリロードしようとしました。", u" をプリロードしようとしました。"};
constexpr Wording kReleaseWording{u" のアセットをリリースしようとしました。", u" をリリースしようとしました。"};
constexpr Wording kUnregisterWording{u" のアセットを登録解除しようとしました。", u" を登録解除しようとしました。"};

String UnknownGroupText(const String& group, const Wording& wording) {
    return u"登録されていないアセットグループ " + group + wording.group;
}

String UnknownNameText(const String& group, const String& name, const Wording& wording) {
    return u"登録されていない " + group + u" アセット \"" + name + u"\"" + wording.name;
}

// Counts repeats: tags {a, b, a} give 2 for "a", which preloadByTag() and releaseByTag() turn into
// two calls on that asset.
size_t TagCount(IAsset& asset, const String& tag) {
    const Array<String>& tags = asset.tags();
    return size_t(std::count(tags.begin(), tags.end(), tag));
}

}  // namespace

// Walks the live maps, so an asset's update() must not register or unregister assets.
void CAsset::update() {
    for (auto& [groupName, group] : groups_)
        for (auto& [name, asset] : group) asset->update();
}

bool CAsset::registerAsset(const String& group, const String& name, std::unique_ptr<IAsset> asset, bool preload) {
    if (!asset) return false;  // nothing to keep: a null entry would fail every later call
    // Creates the group on its first registration.
    Group& assets = groups_[group];
    if (assets.count(name) != 0) {
        Logger::Write(LogLevel::fail, group + u" アセット名 \"" + name +
                                          u"\" はすでに登録されています。違う名前を使用してください。");
        return false;  // the new asset goes with `asset`
    }
    // Stored before preloading: when preload() fails the result is false, yet the asset stays
    // registered. Its name is then taken, and a later get() or preload() tries again.
    IAsset& stored = *(assets[name] = std::move(asset));
    return preload ? stored.preload() : true;
}

IAsset* CAsset::get(const String& group, const String& name) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetGetGroup, UnknownGroupText(group, kGetWording));
        return nullptr;
    }
    auto a = g->second.find(name);
    if (a == g->second.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetGetName, UnknownNameText(group, name, kGetWording));
        return nullptr;
    }
    IAsset* asset = a->second.get();
    // preload() runs on every get(), so an asset has to accept repeated calls and return true
    // while it is loaded. The pointer stays owned by the map.
    return asset->preload() ? asset : nullptr;
}

bool CAsset::isRegistered(const String& group, const String& name) {
    // Looks up with find(), since operator[] would create the group as a side effect of asking.
    auto g = groups_.find(group);
    return g != groups_.end() && g->second.count(name) != 0;
}

bool CAsset::preload(const String& group, const String& name) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetPreloadGroup, UnknownGroupText(group, kPreloadWording));
        return false;
    }
    auto a = g->second.find(name);
    if (a == g->second.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetPreloadName, UnknownNameText(group, name, kPreloadWording));
        return false;
    }
    return a->second->preload();
}

bool CAsset::preloadByTag(const String& group, const String& tag) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetPreloadByTagGroup, UnknownGroupText(group, kPreloadWording));
        return false;
    }
    bool ok = true;
    // The call stands left of && so that it runs even when ok is already false. With results
    // false, true both assets are preloaded and the answer is false. If no asset carries the tag,
    // the answer is true.
    for (auto& [name, asset] : g->second)
        for (size_t n = TagCount(*asset, tag); n > 0; --n) ok = asset->preload() && ok;
    return ok;
}

bool CAsset::preloadGroup(const String& group) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetPreloadGroupGroup, UnknownGroupText(group, kPreloadWording));
        return false;
    }
    bool ok = true;
    // Same order of operands as in preloadByTag(): one failure does not keep the remaining assets
    // from loading. An empty group gives true.
    for (auto& [name, asset] : g->second) ok = asset->preload() && ok;
    return ok;
}

bool CAsset::release(const String& group, const String& name) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetReleaseGroup, UnknownGroupText(group, kReleaseWording));
        return false;
    }
    auto a = g->second.find(name);
    if (a == g->second.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetReleaseName, UnknownNameText(group, name, kReleaseWording));
        return false;
    }
    return a->second->release();
}

bool CAsset::releaseByTag(const String& group, const String& tag) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetReleaseByTagGroup, UnknownGroupText(group, kReleaseWording));
        return false;
    }
    bool ok = true;
    // An asset that lists the tag twice is released twice, which balances the two preloads it got
    // from preloadByTag().
    for (auto& [name, asset] : g->second)
        for (size_t n = TagCount(*asset, tag); n > 0; --n) ok = asset->release() && ok;
    return ok;
}

bool CAsset::releaseGroup(const String& group) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAssetReleaseGroupGroup, UnknownGroupText(group, kReleaseWording));
        return false;
    }
    bool ok = true;
    for (auto& [name, asset] : g->second) ok = asset->release() && ok;
    return ok;
}

void CAsset::unregister(const String& group, const String& name) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::Write(LogLevel::warning, UnknownGroupText(group, kUnregisterWording));
        return;
    }
    auto a = g->second.find(name);
    if (a == g->second.end()) {
        Logger::Write(LogLevel::warning, UnknownNameText(group, name, kUnregisterWording));
        return;
    }
    // Erasing destroys the asset without calling release() first, so its destructor must free what
    // it still holds. Pointers handed out by get() dangle from here on.
    g->second.erase(a);
}

void CAsset::unregisterByTag(const String& group, const String& tag) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::Write(LogLevel::warning, UnknownGroupText(group, kUnregisterWording));
        return;
    }
    // erase() returns the entry after the removed one, so the iterator is advanced by hand only
    // when the asset stays.
    for (auto a = g->second.begin(); a != g->second.end();) {
        if (TagCount(*a->second, tag) != 0)
            a = g->second.erase(a);
        else
            ++a;
    }
}

void CAsset::unregisterGroup(const String& group) {
    auto g = groups_.find(group);
    if (g == groups_.end()) {
        Logger::Write(LogLevel::warning, UnknownGroupText(group, kUnregisterWording));
        return;
    }
    // Empties the group but keeps its key, so a later preloadGroup() finds it and returns true
    // instead of logging an unknown group.
    g->second.clear();
}

IPexilAsset* IPexilAsset::Create() { return new CAsset(); }

}  // namespace pex
