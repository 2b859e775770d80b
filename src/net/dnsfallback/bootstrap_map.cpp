#include "net/dnsfallback/bootstrap_map.h"

namespace wy::net::dnsfallback {

const std::string_view kBootstrapMapJSON = R"json({
  "Regions": {
    "1": {
      "RegionID": 1,
      "RegionCode": "nyc",
      "RegionName": "New York City",
      "Nodes": [
        {"Name": "1a", "RegionID": 1, "HostName": "relay1a.bootstrap.invalid", "IPv4": "192.0.2.11", "IPv6": "2001:db8:1::11"},
        {"Name": "1b", "RegionID": 1, "HostName": "relay1b.bootstrap.invalid", "IPv4": "192.0.2.12", "IPv6": "2001:db8:1::12"}
      ]
    },
    "2": {
      "RegionID": 2,
      "RegionCode": "sfo",
      "RegionName": "San Francisco",
      "Nodes": [
        {"Name": "2a", "RegionID": 2, "HostName": "relay2a.bootstrap.invalid", "IPv4": "198.51.100.21", "IPv6": "2001:db8:2::21"}
      ]
    },
    "3": {
      "RegionID": 3,
      "RegionCode": "sin",
      "RegionName": "Singapore",
      "Nodes": [
        {"Name": "3a", "RegionID": 3, "HostName": "relay3a.bootstrap.invalid", "IPv4": "198.51.100.31", "IPv6": "2001:db8:3::31"}
      ]
    },
    "4": {
      "RegionID": 4,
      "RegionCode": "fra",
      "RegionName": "Frankfurt",
      "Nodes": [
        {"Name": "4a", "RegionID": 4, "HostName": "relay4a.bootstrap.invalid", "IPv4": "203.0.113.41", "IPv6": "2001:db8:4::41"},
        {"Name": "4b", "RegionID": 4, "HostName": "relay4b.bootstrap.invalid", "IPv4": "203.0.113.42"}
      ]
    },
    "5": {
      "RegionID": 5,
      "RegionCode": "syd",
      "RegionName": "Sydney",
      "Nodes": [
        {"Name": "5a", "RegionID": 5, "HostName": "relay5a.bootstrap.invalid", "IPv4": "203.0.113.51", "IPv6": "2001:db8:5::51"}
      ]
    }
  }
})json";

}  // namespace wy::net::dnsfallback
