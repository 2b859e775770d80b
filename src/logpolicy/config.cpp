#include "logpolicy/config.h"

#include "atomicfile/atomicfile.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "types/jsonx/jsonx.h"
#include "types/jsonx/value.h"

namespace wy::logpolicy {

std::string Config::ToBytes() const {
  std::string out = "{\n\t\"Collection\": ";
  types::jsonx::AppendQuoted(out, Collection);
  out +=
      ",\n\t\"PrivateID\": \"" + PrivateID.String() + "\",\n\t\"PublicID\": \"" + PublicID.String() + "\"\n}";
  return out;
}

Error Config::Save(const std::string& path) {
  PublicID = logtail::PublicID::Of(PrivateID);
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(path.substr(0, slash), 0750)) return err;
  }
  return atomicfile::WriteFile(path, ToBytes(), 0600);
}

Config NewConfig(std::string_view collection) {
  auto id = logtail::PrivateID::New();
  if (!id) stdlog::Fatal("logtail.NewPrivateID should never fail");
  return Config{std::string(collection), *id, logtail::PublicID::Of(*id)};
}

Error Validate(const std::optional<Config>& cfg, std::string_view collection) {
  if (!cfg) return Error::New("config is nil");
  if (cfg->Collection != collection) {
    return Errorf("config collection %q does not match %q", cfg->Collection, collection);
  }
  if (cfg->PrivateID.IsZero()) return Error::New("config has zero PrivateID");
  if (!(logtail::PublicID::Of(cfg->PrivateID) == cfg->PublicID)) {
    return Error::New("config PrivateID does not match PublicID");
  }
  return {};
}

std::expected<Config, Error> ConfigFromBytes(std::string_view b) {
  types::jsonx::Value j;
  if (types::jsonx::DecodeText(b, j) || !j.IsObject())
    return std::unexpected(Error::New("invalid log config: not a JSON object"));
  Config c;
  auto text = [&](const char* key) -> std::expected<std::string, Error> {
    const types::jsonx::Value* v = j.Find(key);
    if (!v || v->IsNull()) return std::string();
    if (!v->IsString()) return std::unexpected(Errorf("invalid log config: %s is not a string", key));
    return v->AsString();
  };
  auto collection = text("Collection");
  if (!collection) return std::unexpected(collection.error());
  c.Collection = *collection;
  auto priv = text("PrivateID");
  if (!priv) return std::unexpected(priv.error());
  if (!priv->empty()) {
    auto id = logtail::PrivateID::FromText(*priv);
    if (!id) return std::unexpected(id.error());
    c.PrivateID = *id;
  }
  auto pub = text("PublicID");
  if (!pub) return std::unexpected(pub.error());
  if (!pub->empty()) {
    auto id = logtail::PublicID::FromText(*pub);
    if (!id) return std::unexpected(id.error());
    c.PublicID = *id;
  }
  return c;
}

std::expected<Config, Error> ConfigFromFile(const std::string& path) {
  auto b = ReadFile(path);
  if (!b) return std::unexpected(b.error());
  return ConfigFromBytes(*b);
}

}  // namespace wy::logpolicy
