#!/usr/bin/python3
"""Checks the Agones manifests against Agones' own schemas (packaging/agones/schemas, where their
origin is noted) and against the server itself: each UDP port is where the server, given the
manifest's environment, says (in --help) it would listen, and so is the named metrics port;
every variable is one the server reads; the amplification limit is set; the container runs as a
user that is not root, on a read-only root filesystem, without capabilities; the health period
leaves room for two of the server's pings.

    check_manifests.py BINARY MANIFEST...
"""
import os
import re
import subprocess
import sys

import jsonschema
import yaml

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "agones",
                       "schemas")
SCHEMA_OF_KIND = {"GameServer": "gameserver.schema.yaml", "Fleet": "fleet.schema.yaml"}


def load_schema(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as stream:
        return yaml.safe_load(stream)


def schema_problems(document, where):
    """What the API server would refuse (the schema), and what it would silently drop: a field
    the schema does not know where it keeps no unknown fields."""
    kind = document.get("kind")
    if kind not in SCHEMA_OF_KIND:
        return [f"{where}: unexpected kind {kind}"]
    store = {name: load_schema(name) for name in SCHEMA_OF_KIND.values()}
    schema = store[SCHEMA_OF_KIND[kind]]
    resolver = jsonschema.RefResolver("", schema, store=store)
    validator = jsonschema.Draft7Validator(schema, resolver=resolver)
    problems = [f"{where}: {'.'.join(map(str, error.path)) or kind}: {error.message}"
                for error in validator.iter_errors(document)]

    def walk(value, node, path):
        if "$ref" in node:
            node = store[node["$ref"]]
        if node.get("x-kubernetes-preserve-unknown-fields"):
            return
        if isinstance(value, dict) and "properties" in node:
            for key, item in value.items():
                if key in node["properties"]:
                    walk(item, node["properties"][key], path + [key])
                elif "additionalProperties" not in node:
                    problems.append(f"{where}: {'.'.join(path + [key])} is not an Agones field "
                                    "and would be dropped")
        elif isinstance(value, list) and "items" in node:
            for index, item in enumerate(value):
                walk(item, node["items"], path + [str(index)])

    walk({key: value for key, value in document.items()
          if key not in ("apiVersion", "kind", "metadata")}, schema, [])
    return problems


def game_server_specs(document):
    if document["kind"] == "GameServer":
        return [document["spec"]]
    if document["kind"] == "Fleet":
        return [document["spec"]["template"]["spec"]]
    raise ValueError(f"unexpected kind {document['kind']}")


def usage(binary, env):
    return subprocess.run([binary, "--help"], env=env, check=True, capture_output=True,
                          text=True).stdout


def port_of(address):
    return int(address.rsplit(":", 1)[1].split()[0])


def check_spec(binary, spec, where):
    problems = []
    container = next(c for c in spec["template"]["spec"]["containers"]
                     if c["name"] == spec["container"])
    env = {item["name"]: str(item["value"]) for item in container.get("env", [])}
    text = usage(binary, env)
    known = set(re.findall(r"\b(?:DARTEM|AGONES)_[A-Z_]+\b", text))
    for name in env:
        if name not in known:
            problems.append(f"{where}: the server does not read {name}")
    addresses = dict(re.findall(
        r"^  (game address|query address|web panel address|metrics address)\s+(\S+)", text, re.M))
    ports = {port["name"]: port for port in spec["ports"]}
    for name, line in (("game", "game address"), ("query", "query address")):
        port = ports.get(name)
        if port is None:
            problems.append(f"{where}: no port named {name}")
            continue
        if port.get("protocol") != "UDP":
            problems.append(f"{where}: port {name} is not UDP")
        if line not in addresses:
            problems.append(f"{where}: the server would open no {line}")
        elif port_of(addresses[line]) != port["containerPort"]:
            problems.append(f"{where}: port {name} is {port['containerPort']}, the server "
                            f"listens on {addresses[line]}")
    metrics = next((port for port in container.get("ports", []) if port.get("name") == "metrics"),
                   None)
    if metrics is None:
        problems.append(f"{where}: the container has no port named metrics")
    elif "metrics address" not in addresses:
        problems.append(f"{where}: the server would open no metrics listener")
    elif (port_of(addresses["metrics address"]) != metrics.get("containerPort") or
          metrics.get("protocol", "TCP") != "TCP"):
        problems.append(f"{where}: port metrics is {metrics.get('containerPort')}, the server "
                        f"listens on {addresses['metrics address']}")
    limit = env.get("DARTEM_MAX_AMPLIFICATION", "")
    if not limit.isdigit() or not 1 <= int(limit) <= 1000:
        problems.append(f"{where}: no amplification limit (DARTEM_MAX_AMPLIFICATION)")
    security = container.get("securityContext", {})
    if security.get("runAsNonRoot") is not True or security.get("runAsUser", 0) == 0:
        problems.append(f"{where}: the container may run as root")
    if security.get("readOnlyRootFilesystem") is not True:
        problems.append(f"{where}: the root filesystem is writable")
    if security.get("allowPrivilegeEscalation") is not False:
        problems.append(f"{where}: privilege escalation is allowed")
    if security.get("capabilities", {}).get("drop") != ["ALL"]:
        problems.append(f"{where}: the container keeps capabilities")
    if not addresses.get("web panel address", "").startswith("127.0.0.1:"):
        problems.append(f"{where}: the panel would leave loopback")
    ping = int(re.search(r"health\s+every\s+(\d+)\s+s", text).group(1))
    health = spec.get("health", {})
    if health.get("disabled", False):
        problems.append(f"{where}: health checking is off")
    if health.get("periodSeconds", 5) < 2 * ping:
        problems.append(f"{where}: periodSeconds {health.get('periodSeconds')} leaves no room "
                        f"for two pings {ping} s apart")
    return problems


def main():
    binary, manifests = sys.argv[1], sys.argv[2:]
    problems = []
    for manifest in manifests:
        with open(manifest, encoding="utf-8") as stream:
            for document in yaml.safe_load_all(stream):
                problems += schema_problems(document, manifest)
                for spec in game_server_specs(document):
                    problems += check_spec(binary, spec, manifest)
    for problem in problems:
        print(f"check-manifests: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"check-manifests: {len(manifests)} manifests match the server")
    return 0


if __name__ == "__main__":
    sys.exit(main())
