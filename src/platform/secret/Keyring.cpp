/*
 * Reads, stores and removes secrets in the desktop's Secret Service through libsecret, which is
 * loaded at run time. Each of the three public functions builds a Conversation on its stack,
 * returns that object's answer if it did not open, and otherwise makes its libsecret calls with
 * the conversation's service and cancellable. One time bound therefore covers connecting and the
 * calls that follow. The function table and the schema are function-local statics shared by all
 * callers, while the connection state belongs to a single call. No path asks for an unlock, so a
 * locked keyring is reported rather than prompting the user.
 */
#include "platform/secret/Keyring.h"

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// libsecret is loaded by the first keyring call, as libcurl is by the first
// transfer: with it come GIO and libgcrypt, which a program that never
// meets a keyring (the service, mostly) need not carry. GIO's few functions
// used here are found through it, since it links GIO.
struct SecretLibrary {
    // True only when the library opened and every symbol below resolved; until then the pointers
    // must not be called, as some may be null.
    bool loaded = false;
    // decltype takes just the type from the header and leaves the function itself unreferenced, so
    // these declarations create no link-time need for libsecret or GIO.
    decltype(&secret_service_get_type) service_get_type;
    decltype(&secret_service_search_sync) search_sync;
    decltype(&secret_service_store_sync) store_sync;
    decltype(&secret_service_clear_sync) clear_sync;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync;
    decltype(&secret_collection_get_locked) collection_get_locked;
    decltype(&secret_item_get_locked) item_get_locked;
    decltype(&secret_item_load_secret_sync) item_load_secret_sync;
    decltype(&secret_item_get_secret) item_get_secret;
    decltype(&secret_value_new) value_new;
    decltype(&secret_value_get) value_get;
    decltype(&secret_value_unref) value_unref;
    decltype(&g_cancellable_new) cancellable_new;
    decltype(&g_cancellable_cancel) cancellable_cancel;
    decltype(&secret_service_open_sync) service_open_sync;
    decltype(&g_bus_get_sync) bus_get_sync;
    decltype(&g_dbus_connection_call_sync) connection_call_sync;
    decltype(&g_dbus_proxy_get_connection) proxy_get_connection;
    decltype(&g_dbus_connection_set_exit_on_close) set_exit_on_close;
    decltype(&g_dbus_proxy_get_name_owner) proxy_get_name_owner;
};

// Looks up one symbol and casts it to the type of the field it fills, so a field declared with the
// wrong function's type would compile and then be called wrongly. False when the symbol is not
// found.
template <typename F>
bool Resolve(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

const SecretLibrary& Library()
{
    // Initialised once, even when several threads arrive together. A failed load is kept as well:
    // installing libsecret later has no effect until the process restarts.
    static const SecretLibrary library = [] {
        SecretLibrary f{};
        // Stays loaded: its GObject types cannot be unregistered.
        void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return f;
        // The && chain stops at the first missing symbol, leaving loaded false and the later
        // pointers null from the value-initialisation above. A function added to the struct needs
        // its line here too.
        f.loaded = Resolve(h, "secret_service_get_type", f.service_get_type)
            && Resolve(h, "secret_service_search_sync", f.search_sync)
            && Resolve(h, "secret_service_store_sync", f.store_sync)
            && Resolve(h, "secret_service_clear_sync", f.clear_sync)
            && Resolve(h, "secret_collection_for_alias_sync", f.collection_for_alias_sync)
            && Resolve(h, "secret_collection_get_locked", f.collection_get_locked)
            && Resolve(h, "secret_item_get_locked", f.item_get_locked)
            && Resolve(h, "secret_item_load_secret_sync", f.item_load_secret_sync)
            && Resolve(h, "secret_item_get_secret", f.item_get_secret)
            && Resolve(h, "secret_value_new", f.value_new) && Resolve(h, "secret_value_get", f.value_get)
            && Resolve(h, "secret_value_unref", f.value_unref)
            && Resolve(h, "g_cancellable_new", f.cancellable_new)
            && Resolve(h, "g_cancellable_cancel", f.cancellable_cancel)
            && Resolve(h, "secret_service_open_sync", f.service_open_sync)
            && Resolve(h, "g_bus_get_sync", f.bus_get_sync)
            && Resolve(h, "g_dbus_connection_call_sync", f.connection_call_sync)
            && Resolve(h, "g_dbus_proxy_get_connection", f.proxy_get_connection)
            && Resolve(h, "g_dbus_connection_set_exit_on_close", f.set_exit_on_close)
            && Resolve(h, "g_dbus_proxy_get_name_owner", f.proxy_get_name_owner);
        return f;
    }();
    return library;
}

const SecretSchema* Schema()
{
    static const SecretSchema schema = [] {
        // Zeroed first, because libsecret finds the end of the attribute list by the first entry
        // without a name, here attributes[3].
        SecretSchema s{};
        s.name = "example.vornet.vornetcam.Secret";
        // With no flags set, a search matches the schema name as well as the attributes, so
        // changing the name would hide items already stored.
        s.flags = SECRET_SCHEMA_NONE;
        // These names must agree with the keys that Attributes puts into its table; libsecret
        // rejects an attribute the schema does not list.
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"settings-set", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"secret", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Whether there is a session bus to ask, without starting one:
// $DBUS_SESSION_BUS_ADDRESS, else systemd's per-user bus (GIO would
// otherwise spawn dbus-launch on X11).
bool HasSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set decides alone: set but empty means no bus, and the per-user socket is
    // not tried.
    if (address)
        return *address != '\0';
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st{};
    // Only a socket counts. With XDG_RUNTIME_DIR=/run/user/1000 the path tested is
    // /run/user/1000/bus.
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// An empty table for the m_lib reference to bind to when there is no bus, so that choosing it does
// not trigger the load in Library().
const SecretLibrary& NoLibrary()
{
    static const SecretLibrary none{};
    return none;
}

// One bounded conversation with the Secret Service: a watch cancels
// whatever is still waiting when the bound runs out.
class Conversation {
public:
    // Connects step by step and returns at the first obstacle with the reason in m_answer; only
    // the last line sets Ok. The destructor also runs after such an early return, so it checks
    // what was created.
    explicit Conversation(std::chrono::milliseconds bound) : m_lib(HasSessionBus() ? Library() : NoLibrary())
    {
        // No bus, no keyring: libsecret is not even loaded then.
        if (!HasSessionBus()) {
            m_answer = {KeyringStatus::Absent, "no session bus"};
            return;
        }
        if (!m_lib.loaded) {
            m_answer = {KeyringStatus::Absent, "libsecret is not installed"};
            return;
        }
        m_cancel = m_lib.cancellable_new();
        // The wait ends early once the destructor sets m_done. If the bound runs out first,
        // wait_for returns false and the cancellable is triggered, which also makes later calls
        // given the same cancellable fail. With a bound of 2000 ms, a search that begins after
        // 1500 ms has about 500 ms left.
        m_watch = std::thread([this, bound] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, bound, [this] { return m_done; })) {
                // Set before cancelling and under the mutex, so that when a cancelled call
                // returns, Problem() already sees the expiry.
                m_expired = true;
                m_lib.cancellable_cancel(m_cancel);
            }
        });
        GError* error = nullptr;
        // libsecret talks over GIO's shared session connection, which would
        // end the process when the bus goes away: that is turned off first.
        GDBusConnection* bus = m_lib.bus_get_sync(G_BUS_TYPE_SESSION, m_cancel, &error);
        if (!bus) {
            m_answer = Problem(KeyringStatus::Absent, error);
            return;
        }
        m_lib.set_exit_on_close(bus, FALSE);
        // Never started by us: a Secret Service that is not running has no
        // keyring unlocked at login, so starting one could only prompt.
        GVariant* owned = m_lib.connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
            m_cancel, &error);
        g_object_unref(bus);
        // The bus reference is dropped before this test, so both outcomes release it. The -1 above
        // selects the default D-Bus time-out; m_cancel ends the call sooner when the bound is
        // shorter.
        if (!owned) {
            m_answer = Problem(KeyringStatus::Absent, error);
            return;
        }
        gboolean running = FALSE;
        g_variant_get(owned, "(b)", &running);
        g_variant_unref(owned);
        if (!running) {
            m_answer = {KeyringStatus::Absent, "no Secret Service on the session bus"};
            return;
        }
        // The type is obtained through the loaded pointer, since the SECRET_TYPE_SERVICE macro
        // would call the function directly and need linking. No flags: neither a session nor the
        // collections are loaded at this point.
        m_service = m_lib.service_open_sync(m_lib.service_get_type(), nullptr, SECRET_SERVICE_NONE, m_cancel, &error);
        if (!m_service) {
            m_answer = Problem(KeyringStatus::Absent, error);
            return;
        }
        // A proxy can be created for a name nobody owns, so the service may have gone since the
        // check above; a null owner reveals that.
        gchar* owner = m_lib.proxy_get_name_owner(reinterpret_cast<GDBusProxy*>(m_service));
        if (!owner) {
            m_answer = {KeyringStatus::Absent, "no Secret Service on the session bus"};
            return;
        }
        g_free(owner);
        m_answer = {KeyringStatus::Ok, {}};
    }

    ~Conversation()
    {
        if (m_service)
            g_object_unref(m_service);
        // The thread exists only if the constructor got past the library check. It must be joined
        // before m_cancel is released, because it may still be cancelling it.
        if (m_watch.joinable()) {
            {
                // Changing m_done under the mutex keeps the wake-up from slipping between the
                // watch's test of it and its sleep.
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_cv.notify_all();
            m_watch.join();
        }
        if (m_cancel)
            g_object_unref(m_cancel);
    }

    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    bool Open() const { return m_answer.status == KeyringStatus::Ok; }
    const KeyringAnswer& Answer() const { return m_answer; }
    const SecretLibrary& Lib() const { return m_lib; }
    SecretService* Service() const { return m_service; }
    GCancellable* Cancel() const { return m_cancel; }

    // The answer for a failed call; the error is freed.
    KeyringAnswer Problem(KeyringStatus status, GError* error)
    {
        // A null error is accepted and gives the text "failed".
        KeyringAnswer answer{status, error && error->message ? error->message : "failed"};
        if (error)
            g_error_free(error);
        bool expired;
        {
            std::lock_guard lock(m_mutex);
            expired = m_expired;
        }
        // Expiry overrides the caller's status: a bus call cut off by the watch would otherwise be
        // reported as Absent with a cancellation message, though the keyring may well exist.
        if (expired)
            answer = {KeyringStatus::Failed, "no answer from the keyring in time"};
        return answer;
    }

private:
    const SecretLibrary& m_lib;
    KeyringAnswer m_answer;
    GCancellable* m_cancel = nullptr;
    SecretService* m_service = nullptr;
    // Guards m_done and m_expired, the two flags shared with the watch thread.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_expired = false;
    std::thread m_watch;
};

// The lookup attributes of one item. The table has no free functions and borrows its strings, so
// both arguments must outlive this object; a temporary passed here would leave dangling pointers.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& settingsSet, const std::string& name)
        : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>("vornetcam"));
        g_hash_table_insert(table, const_cast<char*>("settings-set"), const_cast<char*>(settingsSet.c_str()));
        g_hash_table_insert(table, const_cast<char*>("secret"), const_cast<char*>(name.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

} // namespace

// Tries the matching items in turn until one yields its secret; `secret` is assigned only then. A
// locked match followed by a readable one gives Locked, then Ok; if every match is locked the
// answer stays Locked.
KeyringAnswer ReadKeyringSecret(const std::string& settingsSet, const std::string& name, SecretString& secret,
                                std::chrono::milliseconds bound)
{
    Conversation c(bound);
    if (!c.Open())
        return c.Answer();
    const SecretLibrary& lib = c.Lib();
    const Attributes attributes(settingsSet, name);
    GError* error = nullptr;
    // Locked items are listed but never unlocked: that would prompt.
    GList* items = lib.search_sync(c.Service(), Schema(), attributes.table, SECRET_SEARCH_ALL, c.Cancel(), &error);
    // An empty result is also a null list, so the error alone separates a failed search from one
    // without matches.
    if (error)
        return c.Problem(KeyringStatus::Failed, error);
    KeyringAnswer answer{KeyringStatus::NotFound, "no such item in the keyring"};
    for (GList* l = items; l && answer.status != KeyringStatus::Ok; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (lib.item_get_locked(item)) {
            answer = {KeyringStatus::Locked, "the keyring is locked"};
            continue;
        }
        // The search was not asked to load secrets, so each unlocked item fetches its own here. A
        // failure ends the loop, as the conversation may already be cancelled.
        if (!lib.item_load_secret_sync(item, c.Cancel(), &error)) {
            answer = c.Problem(KeyringStatus::Failed, error);
            break;
        }
        if (SecretValue* value = lib.item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = lib.value_get(value, &length);
            // Built with the explicit length, and before the unref below, because `bytes` belongs
            // to `value`.
            secret = SecretString(bytes, length);
            lib.value_unref(value);
            answer = {KeyringStatus::Ok, {}};
        }
    }
    // Frees the list together with the reference it holds on each item, after a break as well.
    g_list_free_full(items, g_object_unref);
    return answer;
}

// Checks the default collection first and stores only if it exists and is unlocked. Storing under
// attributes that already match an item in it updates that item.
KeyringAnswer StoreKeyringSecret(const std::string& settingsSet, const std::string& name, const SecretString& secret,
                                 std::chrono::milliseconds bound)
{
    Conversation c(bound);
    if (!c.Open())
        return c.Answer();
    const SecretLibrary& lib = c.Lib();
    GError* error = nullptr;
    // Only an existing, unlocked default keyring: creating or unlocking one
    // asks the user for a password.
    SecretCollection* collection =
        lib.collection_for_alias_sync(c.Service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c.Cancel(), &error);
    if (error)
        return c.Problem(KeyringStatus::Failed, error);
    // Null without an error means that no collection carries the default alias; this is reported
    // as Locked too, with its own text.
    if (!collection)
        return {KeyringStatus::Locked, "there is no default keyring"};
    const bool locked = lib.collection_get_locked(collection);
    g_object_unref(collection);
    if (locked)
        return {KeyringStatus::Locked, "the keyring is locked"};
    const Attributes attributes(settingsSet, name);
    SecretValue* value = lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label is what keyring managers display; it plays no part in lookups. For name "FTP" and
    // set "b" it reads "Vornet Cam FTP password (settings set b)".
    const std::string label = "Vornet Cam " + name + " password"
        + (settingsSet.empty() ? std::string() : " (settings set " + settingsSet + ")");
    const bool stored = lib.store_sync(c.Service(), Schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, c.Cancel(), &error);
    lib.value_unref(value);
    if (!stored)
        return c.Problem(KeyringStatus::Failed, error);
    return {KeyringStatus::Ok, {}};
}

KeyringAnswer RemoveKeyringSecret(const std::string& settingsSet, const std::string& name,
                                  std::chrono::milliseconds bound)
{
    Conversation c(bound);
    if (!c.Open())
        return c.Answer();
    const Attributes attributes(settingsSet, name);
    GError* error = nullptr;
    const bool removed = c.Lib().clear_sync(c.Service(), Schema(), attributes.table, c.Cancel(), &error);
    // The call returns false both on failure and when nothing was removed, so the error is tested
    // first and only the second case becomes NotFound.
    if (error)
        return c.Problem(KeyringStatus::Failed, error);
    return removed ? KeyringAnswer{KeyringStatus::Ok, {}} : KeyringAnswer{KeyringStatus::NotFound, "no such item"};
}

} // namespace platform
