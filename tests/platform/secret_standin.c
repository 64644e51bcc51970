/* A stand-in Secret Service for the key store's tests, on the private session
 * bus it is started in: one collection ("login", alias "default"), plain
 * sessions only, and the calls libsecret makes for a search, an unlock with
 * its prompt, reading a secret, storing one (with replace) and deleting one.
 *
 * It can be told, on the command line (--fault METHOD=ACTION[:TIMES],
 * --locked) or through its control object, to misbehave at any call:
 *   fail     answer org.freedesktop.DBus.Error.Failed
 *   refuse   answer org.freedesktop.DBus.Error.AccessDenied
 *   hang     never answer (the call is answered with an error at Reset)
 *   lock     lock the collection, then answer as a locked keyring does
 *   dismiss  (Unlock, CreateItem, Delete) answer with a prompt that the user dismisses
 *   empty    (GetSecret, GetSecrets) give the secrets back empty
 * For "Prompt", hang means a prompt that is shown and never answered (until
 * the caller dismisses it).
 *
 * Control: object /com/tarnwick/test/Standin, interface
 * com.tarnwick.test.Standin (see kControlXml). It ends with its bus. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BASE "/org/freedesktop/secrets"
#define COLLECTION BASE "/collection/login"
#define ALIAS BASE "/aliases/default"
#define CONTROL "/com/tarnwick/test/Standin"

static const char kServiceXml[] =
    "<node>"
    "<interface name='org.freedesktop.Secret.Service'>"
    " <method name='OpenSession'><arg direction='in' type='s'/><arg direction='in' type='v'/>"
    "  <arg direction='out' type='v'/><arg direction='out' type='o'/></method>"
    " <method name='CreateCollection'><arg direction='in' type='a{sv}'/><arg direction='in' type='s'/>"
    "  <arg direction='out' type='o'/><arg direction='out' type='o'/></method>"
    " <method name='SearchItems'><arg direction='in' type='a{ss}'/>"
    "  <arg direction='out' type='ao'/><arg direction='out' type='ao'/></method>"
    " <method name='Unlock'><arg direction='in' type='ao'/>"
    "  <arg direction='out' type='ao'/><arg direction='out' type='o'/></method>"
    " <method name='Lock'><arg direction='in' type='ao'/>"
    "  <arg direction='out' type='ao'/><arg direction='out' type='o'/></method>"
    " <method name='GetSecrets'><arg direction='in' type='ao'/><arg direction='in' type='o'/>"
    "  <arg direction='out' type='a{o(oayays)}'/></method>"
    " <method name='ReadAlias'><arg direction='in' type='s'/><arg direction='out' type='o'/></method>"
    " <method name='SetAlias'><arg direction='in' type='s'/><arg direction='in' type='o'/></method>"
    " <property name='Collections' type='ao' access='read'/>"
    "</interface>"
    "</node>";

static const char kCollectionXml[] =
    "<node>"
    "<interface name='org.freedesktop.Secret.Collection'>"
    " <method name='Delete'><arg direction='out' type='o'/></method>"
    " <method name='SearchItems'><arg direction='in' type='a{ss}'/><arg direction='out' type='ao'/></method>"
    " <method name='CreateItem'><arg direction='in' type='a{sv}'/><arg direction='in' type='(oayays)'/>"
    "  <arg direction='in' type='b'/><arg direction='out' type='o'/><arg direction='out' type='o'/></method>"
    " <property name='Items' type='ao' access='read'/>"
    " <property name='Label' type='s' access='read'/>"
    " <property name='Locked' type='b' access='read'/>"
    " <property name='Created' type='t' access='read'/>"
    " <property name='Modified' type='t' access='read'/>"
    "</interface>"
    "</node>";

static const char kItemXml[] =
    "<node>"
    "<interface name='org.freedesktop.Secret.Item'>"
    " <method name='Delete'><arg direction='out' type='o'/></method>"
    " <method name='GetSecret'><arg direction='in' type='o'/><arg direction='out' type='(oayays)'/></method>"
    " <method name='SetSecret'><arg direction='in' type='(oayays)'/></method>"
    " <property name='Locked' type='b' access='read'/>"
    " <property name='Attributes' type='a{ss}' access='read'/>"
    " <property name='Label' type='s' access='read'/>"
    " <property name='Created' type='t' access='read'/>"
    " <property name='Modified' type='t' access='read'/>"
    "</interface>"
    "</node>";

static const char kSessionXml[] =
    "<node><interface name='org.freedesktop.Secret.Session'><method name='Close'/></interface></node>";

static const char kPromptXml[] =
    "<node>"
    "<interface name='org.freedesktop.Secret.Prompt'>"
    " <method name='Prompt'><arg direction='in' type='s'/></method>"
    " <method name='Dismiss'/>"
    " <signal name='Completed'><arg type='b'/><arg type='v'/></signal>"
    "</interface>"
    "</node>";

static const char kControlXml[] =
    "<node>"
    "<interface name='com.tarnwick.test.Standin'>"
    /* Back to a healthy, unlocked, empty keyring; hanging calls are answered with an error. */
    " <method name='Reset'/>"
    /* Healthy again (no faults, unlocked, hanging calls answered), the entries kept. */
    " <method name='Heal'/>"
    /* METHOD misbehaves with ACTION for its next TIMES calls (every call when TIMES < 0). */
    " <method name='Fault'><arg direction='in' type='s' name='method'/><arg direction='in' type='s' name='action'/>"
    "  <arg direction='in' type='i' name='times'/></method>"
    " <method name='SetLocked'><arg direction='in' type='b'/></method>"
    /* An entry put there directly, as another program (or an older version) would have. */
    " <method name='AddItem'><arg direction='in' type='a{ss}'/><arg direction='in' type='s'/>"
    "  <arg direction='out' type='o'/></method>"
    /* Every entry: its attributes and its secret. */
    " <method name='Items'><arg direction='out' type='a(a{ss}s)'/></method>"
    /* How many times METHOD was called since the last Reset. */
    " <method name='Calls'><arg direction='in' type='s'/><arg direction='out' type='u'/></method>"
    "</interface>"
    "</node>";

typedef struct {
  char *path;
  GHashTable *attributes; /* owned strings */
  char *label;
  GBytes *secret;
  guint registration;
} Item;

typedef struct {
  char *method;
  char *action;
  int times;
} Fault;

typedef struct {
  gboolean dismiss;
  gboolean hang;
  GVariant *result; /* what Completed carries when not dismissed */
  gboolean unlocks;  /* completing unlocks the collection */
  guint registration;
} Prompt;

static GDBusConnection *bus;
static GDBusNodeInfo *serviceInfo, *collectionInfo, *itemInfo, *sessionInfo, *promptInfo, *controlInfo;
static GList *items;
static GList *faults;
static GList *hanging; /* GDBusMethodInvocation* */
static GHashTable *calls;
static gboolean locked;
static guint nextId = 1;

static void freeItem(Item *item) {
  if (item->registration) g_dbus_connection_unregister_object(bus, item->registration);
  g_free(item->path);
  g_hash_table_unref(item->attributes);
  g_free(item->label);
  g_bytes_unref(item->secret);
  g_free(item);
}

static void freeFault(Fault *f) {
  g_free(f->method);
  g_free(f->action);
  g_free(f);
}

static void addFault(const char *method, const char *action, int times) {
  Fault *f = g_new0(Fault, 1);
  f->method = g_strdup(method);
  f->action = g_strdup(action);
  f->times = times;
  faults = g_list_append(faults, f);
}

/* The action told for this call of `method`, used up by it; NULL when it behaves. */
static const char *takeFault(const char *method) {
  static char action[32];
  for (GList *l = faults; l; l = l->next) {
    Fault *f = l->data;
    if (strcmp(f->method, method) != 0 || f->times == 0) continue;
    g_strlcpy(action, f->action, sizeof action);
    if (f->times > 0) --f->times;
    return action;
  }
  return NULL;
}

static gboolean is(const char *action, const char *name) { return action && strcmp(action, name) == 0; }

static Item *findItem(const char *path) {
  for (GList *l = items; l; l = l->next) {
    Item *item = l->data;
    if (strcmp(item->path, path) == 0) return item;
  }
  return NULL;
}

static gboolean matches(Item *item, GVariant *attrs) {
  GVariantIter iter;
  const char *k, *v;
  g_variant_iter_init(&iter, attrs);
  while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) {
    const char *have = g_hash_table_lookup(item->attributes, k);
    if (!have || strcmp(have, v) != 0) return FALSE;
  }
  return TRUE;
}

static GVariant *itemPaths(void) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (GList *l = items; l; l = l->next) g_variant_builder_add(&b, "o", ((Item *)l->data)->path);
  return g_variant_builder_end(&b);
}

static GVariant *attributesOf(Item *item) {
  GVariantBuilder b;
  GHashTableIter iter;
  gpointer k, v;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  g_hash_table_iter_init(&iter, item->attributes);
  while (g_hash_table_iter_next(&iter, &k, &v)) g_variant_builder_add(&b, "{ss}", k, v);
  return g_variant_builder_end(&b);
}

static GVariant *secretOf(Item *item, const char *session, gboolean empty) {
  gsize len = 0;
  const void *data = g_bytes_get_data(item->secret, &len);
  return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, NULL, 0, 1),
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, empty ? 0 : len, 1), "text/plain");
}

/* ---- objects ---- */

static void onItemCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                       const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data);
static GVariant *onItemProperty(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                                const char *name, GError **error, gpointer data);
static const GDBusInterfaceVTable kItemVtable = {onItemCall, onItemProperty, NULL, {0}};

static Item *newItem(GVariant *attrs, const char *label, GBytes *secret) {
  Item *item = g_new0(Item, 1);
  item->path = g_strdup_printf(COLLECTION "/%u", nextId++);
  item->attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  GVariantIter iter;
  const char *k, *v;
  g_variant_iter_init(&iter, attrs);
  while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) g_hash_table_insert(item->attributes, g_strdup(k), g_strdup(v));
  item->label = g_strdup(label);
  item->secret = g_bytes_ref(secret);
  item->registration =
      g_dbus_connection_register_object(bus, item->path, itemInfo->interfaces[0], &kItemVtable, NULL, NULL, NULL);
  items = g_list_append(items, item);
  return item;
}

static void deleteItem(Item *item) {
  items = g_list_remove(items, item);
  freeItem(item);
}

static void onPromptCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                         const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data);
static const GDBusInterfaceVTable kPromptVtable = {onPromptCall, NULL, NULL, {0}};

static void freePrompt(gpointer data) {
  Prompt *p = data;
  if (p->result) g_variant_unref(p->result);
  g_free(p);
}

/* A prompt object; its path for the caller to Prompt(). */
static char *newPrompt(gboolean dismiss, GVariant *result, gboolean unlocks) {
  Prompt *p = g_new0(Prompt, 1);
  p->dismiss = dismiss;
  p->result = g_variant_ref_sink(result);
  p->unlocks = unlocks;
  char *path = g_strdup_printf(BASE "/prompt/%u", nextId++);
  p->registration =
      g_dbus_connection_register_object(bus, path, promptInfo->interfaces[0], &kPromptVtable, p, freePrompt, NULL);
  return path;
}

static void onPromptCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                         const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  Prompt *p = data;
  (void)sender, (void)iface, (void)params;
  gboolean dismissed = p->dismiss || strcmp(method, "Dismiss") == 0;
  g_dbus_method_invocation_return_value(inv, NULL);
  /* Shown, never answered; a caller that gives up dismisses it, which always completes it. */
  if (strcmp(method, "Prompt") == 0 && is(takeFault("Prompt"), "hang")) return;
  if (!dismissed && p->unlocks) locked = FALSE;
  /* libsecret checks the type of the result even when the prompt was dismissed. */
  GVariant *result = p->result;
  if (dismissed && g_variant_is_of_type(result, G_VARIANT_TYPE("ao")))
    result = g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, NULL, 0);
  else if (dismissed && g_variant_is_of_type(result, G_VARIANT_TYPE_OBJECT_PATH))
    result = g_variant_new_object_path("/");
  g_dbus_connection_emit_signal(c, NULL, path, "org.freedesktop.Secret.Prompt", "Completed",
                                g_variant_new("(b@v)", dismissed, g_variant_new_variant(result)), NULL);
  g_dbus_connection_unregister_object(c, p->registration);
}

static void onSessionCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                          const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)method, (void)params, (void)data;
  g_dbus_method_invocation_return_value(inv, NULL);
}
static const GDBusInterfaceVTable kSessionVtable = {onSessionCall, NULL, NULL, {0}};

/* Counts the call and applies what the stand-in was told for it; TRUE when that answered the call already. */
static gboolean misbehave(const char *method, GDBusMethodInvocation *inv, const char **action) {
  guint n = GPOINTER_TO_UINT(g_hash_table_lookup(calls, method));
  g_hash_table_insert(calls, g_strdup(method), GUINT_TO_POINTER(n + 1));
  *action = takeFault(method);
  if (is(*action, "fail")) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "told to fail");
    return TRUE;
  }
  if (is(*action, "refuse")) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied", "told to refuse");
    return TRUE;
  }
  if (is(*action, "hang")) {
    hanging = g_list_append(hanging, g_object_ref(inv));
    return TRUE;
  }
  if (is(*action, "lock")) locked = TRUE;
  return FALSE;
}

static void returnLocked(GDBusMethodInvocation *inv) {
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
}

static void onItemCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                       const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)iface, (void)data;
  const char *action;
  if (misbehave(method, inv, &action)) return;
  Item *item = findItem(path);
  if (!item) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
    return;
  }
  if (strcmp(method, "GetSecret") == 0) {
    const char *session;
    g_variant_get(params, "(&o)", &session);
    if (locked) {
      returnLocked(inv);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@(oayays))", secretOf(item, session, is(action, "empty"))));
  } else if (strcmp(method, "SetSecret") == 0) {
    if (locked) {
      returnLocked(inv);
      return;
    }
    GVariant *value;
    g_variant_get(params, "((&o@ay@ays))", NULL, NULL, &value, NULL);
    g_bytes_unref(item->secret);
    item->secret = g_variant_get_data_as_bytes(value);
    g_variant_unref(value);
    g_dbus_method_invocation_return_value(inv, NULL);
  } else if (strcmp(method, "Delete") == 0) {
    if (is(action, "dismiss")) {
      char *prompt = newPrompt(TRUE, g_variant_new_string(""), FALSE);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", prompt));
      g_free(prompt);
      return;
    }
    if (locked) {
      returnLocked(inv);
      return;
    }
    deleteItem(item);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", "/"));
  }
}

static GVariant *onItemProperty(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                                const char *name, GError **error, gpointer data) {
  (void)c, (void)sender, (void)iface, (void)data;
  Item *item = findItem(path);
  if (!item) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
    return NULL;
  }
  if (strcmp(name, "Locked") == 0) return g_variant_new_boolean(locked);
  if (strcmp(name, "Attributes") == 0) return attributesOf(item);
  if (strcmp(name, "Label") == 0) return g_variant_new_string(item->label);
  return g_variant_new_uint64(0);
}

static void createItem(GVariant *params, GDBusMethodInvocation *inv, const char *action) {
  GVariant *props, *value;
  gboolean replace;
  g_variant_get(params, "(@a{sv}(&o@ay@ays)b)", &props, NULL, NULL, &value, NULL, &replace);
  if (is(action, "dismiss")) {
    char *prompt = newPrompt(TRUE, g_variant_new_object_path("/"), FALSE);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", "/", prompt));
    g_free(prompt);
  } else if (locked) {
    returnLocked(inv);
  } else {
    GVariant *attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
    GVariant *labelV = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Label", G_VARIANT_TYPE_STRING);
    if (!attrs) attrs = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("{ss}"), NULL, 0));
    GBytes *secret = g_variant_get_data_as_bytes(value);
    Item *same = NULL;
    for (GList *l = items; l && replace; l = l->next) {
      Item *it = l->data;
      if (matches(it, attrs) && g_hash_table_size(it->attributes) == g_variant_n_children(attrs)) same = it;
    }
    if (same) {
      g_bytes_unref(same->secret);
      same->secret = g_bytes_ref(secret);
    } else {
      same = newItem(attrs, labelV ? g_variant_get_string(labelV, NULL) : "", secret);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", same->path, "/"));
    g_bytes_unref(secret);
    g_variant_unref(attrs);
    if (labelV) g_variant_unref(labelV);
  }
  g_variant_unref(props);
  g_variant_unref(value);
}

static void onCollectionCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                             const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  const char *action;
  if (misbehave(method, inv, &action)) return;
  if (strcmp(method, "CreateItem") == 0) {
    createItem(params, inv, action);
  } else if (strcmp(method, "SearchItems") == 0) {
    GVariant *attrs = g_variant_get_child_value(params, 0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (GList *l = items; l; l = l->next)
      if (matches(l->data, attrs)) g_variant_builder_add(&b, "o", ((Item *)l->data)->path);
    g_variant_unref(attrs);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ao)", &b));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported", "not here");
  }
}

static GVariant *onCollectionProperty(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                                      const char *name, GError **error, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (strcmp(name, "Items") == 0) return itemPaths();
  if (strcmp(name, "Label") == 0) return g_variant_new_string("Login");
  if (strcmp(name, "Locked") == 0) return g_variant_new_boolean(locked);
  return g_variant_new_uint64(0);
}
static const GDBusInterfaceVTable kCollectionVtable = {onCollectionCall, onCollectionProperty, NULL, {0}};

static void onServiceCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                          const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  const char *action;
  if (misbehave(method, inv, &action)) return;
  if (strcmp(method, "OpenSession") == 0) {
    const char *algorithm;
    g_variant_get(params, "(&sv)", &algorithm, NULL);
    if (strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      return;
    }
    char *session = g_strdup_printf(BASE "/session/%u", nextId++);
    g_dbus_connection_register_object(bus, session, sessionInfo->interfaces[0], &kSessionVtable, NULL, NULL, NULL);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")),
                                                             session));
    g_free(session);
  } else if (strcmp(method, "SearchItems") == 0) {
    GVariant *attrs = g_variant_get_child_value(params, 0);
    GVariantBuilder open, shut;
    g_variant_builder_init(&open, G_VARIANT_TYPE("ao"));
    g_variant_builder_init(&shut, G_VARIANT_TYPE("ao"));
    for (GList *l = items; l; l = l->next)
      if (matches(l->data, attrs)) g_variant_builder_add(locked ? &shut : &open, "o", ((Item *)l->data)->path);
    g_variant_unref(attrs);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(aoao)", &open, &shut));
  } else if (strcmp(method, "Unlock") == 0) {
    GVariant *objects = g_variant_get_child_value(params, 0);
    if (!locked && !is(action, "dismiss")) {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@aoo)", objects, "/"));
      g_variant_unref(objects);
      return;
    }
    char *prompt = newPrompt(is(action, "dismiss"), objects, TRUE);
    g_variant_unref(objects);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@aoo)", g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH,
                                                                                          NULL, 0),
                                                             prompt));
    g_free(prompt);
  } else if (strcmp(method, "Lock") == 0) {
    locked = TRUE;
    GVariant *objects = g_variant_get_child_value(params, 0);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@aoo)", objects, "/"));
    g_variant_unref(objects);
  } else if (strcmp(method, "GetSecrets") == 0) {
    GVariantIter *paths;
    const char *session, *p;
    g_variant_get(params, "(ao&o)", &paths, &session);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
    while (g_variant_iter_next(paths, "&o", &p)) {
      Item *item = findItem(p);
      if (item && !locked) g_variant_builder_add(&b, "{o@(oayays)}", p, secretOf(item, session, is(action, "empty")));
    }
    g_variant_iter_free(paths);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a{o(oayays)})", &b));
  } else if (strcmp(method, "ReadAlias") == 0) {
    const char *name;
    g_variant_get(params, "(&s)", &name);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", strcmp(name, "default") == 0 ? COLLECTION : "/"));
  } else if (strcmp(method, "CreateCollection") == 0) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", COLLECTION, "/"));
  } else {
    g_dbus_method_invocation_return_value(inv, NULL);
  }
}

static GVariant *onServiceProperty(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                                   const char *name, GError **error, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)name, (void)error, (void)data;
  const char *collections[] = {COLLECTION};
  return g_variant_new_objv(collections, 1);
}
static const GDBusInterfaceVTable kServiceVtable = {onServiceCall, onServiceProperty, NULL, {0}};

/* ---- control ---- */

/* Healthy again, the entries kept. */
static void heal(void) {
  g_list_free_full(faults, (GDestroyNotify)freeFault);
  faults = NULL;
  for (GList *l = hanging; l; l = l->next)
    g_dbus_method_invocation_return_dbus_error(l->data, "org.freedesktop.DBus.Error.Failed", "released");
  g_list_free(hanging);
  hanging = NULL;
  locked = FALSE;
}

static void reset(void) {
  g_list_free_full(items, (GDestroyNotify)freeItem);
  items = NULL;
  heal();
  g_hash_table_remove_all(calls);
}

static void onControlCall(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                          const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(method, "Reset") == 0) {
    reset();
    g_dbus_method_invocation_return_value(inv, NULL);
  } else if (strcmp(method, "Heal") == 0) {
    heal();
    g_dbus_method_invocation_return_value(inv, NULL);
  } else if (strcmp(method, "Fault") == 0) {
    const char *m, *a;
    int times;
    g_variant_get(params, "(&s&si)", &m, &a, &times);
    addFault(m, a, times);
    g_dbus_method_invocation_return_value(inv, NULL);
  } else if (strcmp(method, "SetLocked") == 0) {
    g_variant_get(params, "(b)", &locked);
    g_dbus_method_invocation_return_value(inv, NULL);
  } else if (strcmp(method, "AddItem") == 0) {
    GVariant *attrs = g_variant_get_child_value(params, 0);
    const char *secret;
    g_variant_get_child(params, 1, "&s", &secret);
    GBytes *bytes = g_bytes_new(secret, strlen(secret));
    Item *item = newItem(attrs, "added", bytes);
    g_bytes_unref(bytes);
    g_variant_unref(attrs);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", item->path));
  } else if (strcmp(method, "Items") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(a{ss}s)"));
    for (GList *l = items; l; l = l->next) {
      Item *item = l->data;
      gsize len = 0;
      const char *bytes = g_bytes_get_data(item->secret, &len);
      char *text = g_strndup(bytes, len);
      g_variant_builder_add(&b, "(@a{ss}s)", attributesOf(item), text);
      g_free(text);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(a{ss}s))", &b));
  } else if (strcmp(method, "Calls") == 0) {
    const char *m;
    g_variant_get(params, "(&s)", &m);
    g_dbus_method_invocation_return_value(inv,
                                          g_variant_new("(u)", GPOINTER_TO_UINT(g_hash_table_lookup(calls, m))));
  }
}
static const GDBusInterfaceVTable kControlVtable = {onControlCall, NULL, NULL, {0}};

static void onBus(GDBusConnection *c, const char *name, gpointer data) {
  (void)name, (void)data;
  bus = c;
  g_dbus_connection_register_object(c, BASE, serviceInfo->interfaces[0], &kServiceVtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(c, COLLECTION, collectionInfo->interfaces[0], &kCollectionVtable, NULL, NULL,
                                    NULL);
  g_dbus_connection_register_object(c, ALIAS, collectionInfo->interfaces[0], &kCollectionVtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(c, CONTROL, controlInfo->interfaces[0], &kControlVtable, NULL, NULL, NULL);
}

static void onNameLost(GDBusConnection *c, const char *name, gpointer data) {
  (void)c, (void)data;
  fprintf(stderr, "secret-standin: couldn't own %s (or the bus went away)\n", name);
  exit(1);
}

int main(int argc, char **argv) {
  calls = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--locked") == 0) {
      locked = TRUE;
    } else if (strcmp(argv[i], "--fault") == 0 && i + 1 < argc) {
      /* METHOD=ACTION[:TIMES] */
      char **parts = g_strsplit_set(argv[++i], "=:", 3);
      if (!parts[0] || !parts[1]) {
        fprintf(stderr, "secret-standin: --fault METHOD=ACTION[:TIMES]\n");
        return 64;
      }
      addFault(parts[0], parts[1], parts[2] ? atoi(parts[2]) : -1);
      g_strfreev(parts);
    } else {
      fprintf(stderr, "usage: secret-standin [--locked] [--fault METHOD=ACTION[:TIMES]]...\n");
      return 64;
    }
  }
  serviceInfo = g_dbus_node_info_new_for_xml(kServiceXml, NULL);
  collectionInfo = g_dbus_node_info_new_for_xml(kCollectionXml, NULL);
  itemInfo = g_dbus_node_info_new_for_xml(kItemXml, NULL);
  sessionInfo = g_dbus_node_info_new_for_xml(kSessionXml, NULL);
  promptInfo = g_dbus_node_info_new_for_xml(kPromptXml, NULL);
  controlInfo = g_dbus_node_info_new_for_xml(kControlXml, NULL);
  /* The objects are in place before the name is taken, so a client that sees the name finds them. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBus, NULL,
                 onNameLost, NULL, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}
