#pragma once
// Registry values for tests, written by the system's own reg.exe (not by the code under test),
// and removed again when the test ends: the tests of a run share one Wine prefix.

#include <string>
#include <vector>

namespace trv::test {

class ScopedRegistryValues {
public:
    ScopedRegistryValues() = default;
    /// Deletes every key that set() had to create, with all it holds.
    ~ScopedRegistryValues();
    ScopedRegistryValues(const ScopedRegistryValues&) = delete;
    ScopedRegistryValues& operator=(const ScopedRegistryValues&) = delete;

    /// Writes the value `name` of `type` ("REG_SZ", "REG_EXPAND_SZ") under `key` ("HKLM\..." or
    /// "HKCU\..."), creating the key; records a test failure when reg.exe fails.
    void set(const std::string& key, const std::string& name, const std::string& type,
             const std::string& data);

private:
    std::vector<std::string> createdKeys_;
};

}  // namespace trv::test
