-- Wireshark dissector for the Dartem game protocol (UDP, one message per datagram).
--
--   wireshark -X lua_script:tools/wireshark/dartem.lua capture.pcap
--   tshark -X lua_script:tools/wireshark/dartem.lua -r capture.pcap -O dartem
--
-- or copy this file into ~/.local/lib/wireshark/plugins/. Datagrams on the configured port
-- (preference "dartem.udp_port", 7777 by default) are always taken as Dartem; on other ports
-- the magic "DX30" picks them out. The checks follow libs/net's decoder (docs/protocol.md), so a
-- datagram carries expert info exactly when the server would drop it; the first fault found in
-- the decoder's order is the one reported.

local dartem = Proto("dartem", "Dartem game protocol")

local PROTOCOL_VERSION = 2
local HEADER_SIZE = 6
local MAX_NAME_BYTES = 32
local MAX_TEXT_BYTES = 200
local MAX_OBJECTS = 32
local MAX_VALUES = 64
local MAX_PAIRS = 48
local POS_LIMIT = 100000.0
local VEL_LIMIT = 1000.0
local DEFAULT_PORT = 7777

local KIND_NAMES = {
    [1] = "Join", [2] = "Welcome", [3] = "PlayerState", [4] = "WorldState", [5] = "Chat",
    [6] = "PlayerLeft", [7] = "Ping", [8] = "Pong", [9] = "Action", [10] = "Impact",
    [11] = "PlayerInfo", [12] = "PlayerAux", [13] = "ObjectBatch", [14] = "ValueList",
    [15] = "PairList",
}

local f = {
    magic = ProtoField.string("dartem.magic", "Magic"),
    version = ProtoField.uint8("dartem.version", "Protocol version"),
    kind = ProtoField.uint8("dartem.type", "Type", base.DEC, KIND_NAMES),
    length = ProtoField.uint8("dartem.length", "Length in bytes"),
    player_id = ProtoField.uint16("dartem.player_id", "Player"),
    target_id = ProtoField.uint16("dartem.target_id", "Target player"),
    name = ProtoField.string("dartem.name", "Name", base.UNICODE),
    text = ProtoField.string("dartem.text", "Text", base.UNICODE),
    action = ProtoField.string("dartem.action", "Action", base.UNICODE),
    hour = ProtoField.uint8("dartem.hour", "Hour"),
    minute = ProtoField.uint8("dartem.minute", "Minute"),
    weather_hash = ProtoField.uint32("dartem.weather_hash", "Weather hash", base.HEX),
    level = ProtoField.uint8("dartem.level", "Level"),
    opaque32 = ProtoField.uint32("dartem.opaque32", "Opaque 32", base.HEX),
    pos = ProtoField.none("dartem.pos", "Position"),
    pos_x = ProtoField.float("dartem.pos.x", "x"),
    pos_y = ProtoField.float("dartem.pos.y", "y"),
    pos_z = ProtoField.float("dartem.pos.z", "z"),
    aim = ProtoField.none("dartem.aim_target", "Aim target"),
    aim_x = ProtoField.float("dartem.aim_target.x", "x"),
    aim_y = ProtoField.float("dartem.aim_target.y", "y"),
    aim_z = ProtoField.float("dartem.aim_target.z", "z"),
    vel = ProtoField.none("dartem.vel", "Velocity"),
    vel_x = ProtoField.float("dartem.vel.x", "x"),
    vel_y = ProtoField.float("dartem.vel.y", "y"),
    vel_z = ProtoField.float("dartem.vel.z", "z"),
    heading = ProtoField.float("dartem.heading", "Heading (degrees)"),
    ped_hash = ProtoField.uint64("dartem.ped_hash", "Character model hash", base.HEX),
    veh_hash = ProtoField.uint64("dartem.veh_hash", "Vehicle model hash", base.HEX),
    weapon_hash = ProtoField.uint32("dartem.weapon_hash", "Weapon hash", base.HEX),
    seat = ProtoField.int8("dartem.seat", "Seat"),
    move_state = ProtoField.uint8("dartem.move_state", "Movement flags", base.HEX),
    move_walking = ProtoField.bool("dartem.move_state.walking", "Walking or running", 8, nil, 0x01),
    move_sprinting = ProtoField.bool("dartem.move_state.sprinting", "Sprinting", 8, nil, 0x02),
    move_climbing = ProtoField.bool("dartem.move_state.climbing", "Climbing", 8, nil, 0x04),
    move_ragdoll = ProtoField.bool("dartem.move_state.ragdoll", "Ragdoll", 8, nil, 0x08),
    move_shooting = ProtoField.bool("dartem.move_state.shooting", "Shooting", 8, nil, 0x10),
    move_reloading = ProtoField.bool("dartem.move_state.reloading", "Reloading", 8, nil, 0x20),
    move_aiming = ProtoField.bool("dartem.move_state.aiming", "Aiming", 8, nil, 0x40),
    move_jumping = ProtoField.bool("dartem.move_state.jumping", "Jumping", 8, nil, 0x80),
    hp = ProtoField.uint16("dartem.hp", "Health"),
    veh_flags = ProtoField.uint8("dartem.veh_flags", "Vehicle flags", base.HEX),
    veh_engine = ProtoField.bool("dartem.veh_flags.engine", "Engine running", 8, nil, 0x01),
    veh_door0 = ProtoField.bool("dartem.veh_flags.door0", "Door 0 open", 8, nil, 0x02),
    veh_door1 = ProtoField.bool("dartem.veh_flags.door1", "Door 1 open", 8, nil, 0x04),
    veh_door2 = ProtoField.bool("dartem.veh_flags.door2", "Door 2 open", 8, nil, 0x08),
    veh_door3 = ProtoField.bool("dartem.veh_flags.door3", "Door 3 open", 8, nil, 0x10),
    veh_hood = ProtoField.bool("dartem.veh_flags.hood", "Hood open", 8, nil, 0x20),
    veh_trunk = ProtoField.bool("dartem.veh_flags.trunk", "Trunk open", 8, nil, 0x40),
    opaque_a = ProtoField.uint8("dartem.opaque_a", "Opaque A", base.HEX),
    opaque_b = ProtoField.uint8("dartem.opaque_b", "Opaque B", base.HEX),
    token = ProtoField.uint32("dartem.token", "Token", base.HEX),
    damage = ProtoField.int32("dartem.damage", "Damage"),
    bone = ProtoField.int32("dartem.bone", "Bone"),
    aux_a = ProtoField.uint8("dartem.aux_a", "Aux A", base.HEX),
    aux_b = ProtoField.uint8("dartem.aux_b", "Aux B", base.HEX),
    aux_c = ProtoField.uint32("dartem.aux_c", "Aux C", base.HEX),
    aux_d = ProtoField.uint8("dartem.aux_d", "Aux D", base.HEX),
    aux_e = ProtoField.uint8("dartem.aux_e", "Aux E", base.HEX),
    aux_f = ProtoField.uint16("dartem.aux_f", "Aux F", base.HEX),
    aux_g = ProtoField.uint16("dartem.aux_g", "Aux G", base.HEX),
    aux_h = ProtoField.uint8("dartem.aux_h", "Aux H", base.HEX),
    records = ProtoField.uint8("dartem.records", "Records"),
    record = ProtoField.none("dartem.record", "Record"),
    key = ProtoField.uint32("dartem.key", "Key", base.HEX),
    hash = ProtoField.uint64("dartem.hash", "Model hash", base.HEX),
    flag = ProtoField.bool("dartem.flag", "Flag", 8, nil, 0xFF),
    values = ProtoField.uint8("dartem.values", "Values"),
    value = ProtoField.uint32("dartem.value", "Value", base.HEX),
    pairs = ProtoField.uint8("dartem.pairs", "Pairs"),
    pair = ProtoField.none("dartem.pair", "Pair"),
    first = ProtoField.uint32("dartem.first", "First", base.HEX),
    second = ProtoField.uint32("dartem.second", "Second", base.HEX),
    trailing = ProtoField.bytes("dartem.trailing", "Ignored trailing bytes"),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
dartem.fields = field_list

local expert = {
    truncated = ProtoExpert.new("dartem.truncated", "Datagram truncated",
                                expert.group.MALFORMED, expert.severity.ERROR),
    invalid = ProtoExpert.new("dartem.invalid", "Datagram malformed",
                              expert.group.MALFORMED, expert.severity.ERROR),
    version = ProtoExpert.new("dartem.version", "Other protocol version",
                              expert.group.PROTOCOL, expert.severity.WARN),
}
dartem.experts = { expert.truncated, expert.invalid, expert.version }

dartem.prefs.udp_port = Pref.uint("UDP port", DEFAULT_PORT,
                                  "Datagrams to or from this port are always dissected as Dartem")

-- Strict RFC 3629, as the decoder checks it: no overlong forms, no surrogates, nothing above
-- U+10FFFF, no stray continuation bytes.
local function valid_utf8(bytes)
    local i, n = 1, #bytes
    while i <= n do
        local b = bytes:byte(i)
        local count, low, high = 0, 0x80, 0xBF
        if b < 0x80 then
            count = 0
        elseif b >= 0xC2 and b <= 0xDF then
            count = 1
        elseif b == 0xE0 then
            count, low = 2, 0xA0
        elseif (b >= 0xE1 and b <= 0xEC) or b == 0xEE or b == 0xEF then
            count = 2
        elseif b == 0xED then
            count, high = 2, 0x9F
        elseif b == 0xF0 then
            count, low = 3, 0x90
        elseif b >= 0xF1 and b <= 0xF3 then
            count = 3
        elseif b == 0xF4 then
            count, high = 3, 0x8F
        else
            return false
        end
        if i + count > n then return false end
        for k = 1, count do
            local c = bytes:byte(i + k)
            if k == 1 then
                if c < low or c > high then return false end
            elseif c < 0x80 or c > 0xBF then
                return false
            end
        end
        i = i + count + 1
    end
    return true
end

-- A cursor over one datagram. Only the first fault is kept; after a truncation nothing more
-- can be read, after any other fault the remaining fields are still shown.
local Cursor = {}
Cursor.__index = Cursor

local function new_cursor(tvb, pinfo, tree, offset)
    return setmetatable({ tvb = tvb, pinfo = pinfo, tree = tree, offset = offset,
                          len = tvb:reported_length_remaining(0), fault = nil,
                          stopped = false }, Cursor)
end

function Cursor:fail(kind, message)
    if not self.fault then self.fault = { kind = kind, message = message } end
end

function Cursor:need(n, what)
    if self.stopped then return false end
    if self.offset + n > self.len then
        self:fail("truncated", string.format("%s needs %d bytes at offset %d, %d left", what, n,
                                             self.offset, self.len - self.offset))
        self.stopped = true
        return false
    end
    return true
end

function Cursor:take(n)
    local range = self.tvb(self.offset, n)
    self.offset = self.offset + n
    return range
end

function Cursor:uint(tree, field, n, what)
    if not self:need(n, what) then return nil end
    local range = self:take(n)
    tree:add_le(field, range)
    return range
end

-- Finite means the bit pattern without its sign is at most that of the largest float.
function Cursor:float(tree, field, what, limit)
    if not self:need(4, what) then return nil end
    local range = self:take(4)
    tree:add_le(field, range)
    if bit32.band(range:le_uint(), 0x7FFFFFFF) > 0x7F7FFFFF then
        self:fail("invalid", what .. " is not finite")
    elseif limit and math.abs(range:le_float()) > limit then
        self:fail("invalid", string.format("%s %g beyond +-%g", what, range:le_float(), limit))
    end
    return range
end

function Cursor:vec3(tree, field, fx, fy, fz, what, limit)
    if not self:need(12, what) then return end
    local item = tree:add(field, self.tvb(self.offset, 12))
    self:float(item, fx, what .. ".x", limit)
    self:float(item, fy, what .. ".y", limit)
    self:float(item, fz, what .. ".z", limit)
end

function Cursor:string(tree, field, limit, what)
    if not self:need(1, what .. " length") then return nil end
    local n = self.tvb(self.offset, 1):uint()
    if self.offset + 1 + n > self.len then
        local item = tree:add(field, self.tvb(self.offset, self.len - self.offset), "")
        item:add(f.length, self:take(1))
        self:fail("truncated", string.format("%s announces %d bytes, %d present", what, n,
                                             self.len - self.offset))
        self.stopped = true
        return nil
    end
    local bytes = n > 0 and self.tvb(self.offset + 1, n):raw() or ""
    local utf8 = valid_utf8(bytes)
    -- Broken UTF-8 is shown byte by byte rather than passed on to the display.
    local value = utf8 and bytes or bytes:gsub("[\128-\255]", function(byte)
        return string.format("\\x%02x", byte:byte())
    end)
    local item = tree:add(field, self.tvb(self.offset, 1 + n), value)
    item:add(f.length, self:take(1))
    self.offset = self.offset + n
    if n > limit then
        self:fail("invalid", string.format("%s of %d bytes, at most %d allowed", what, n, limit))
    elseif not utf8 then
        self:fail("invalid", what .. " is not well-formed UTF-8")
    end
    return value
end

-- A list: the count byte as the list's item, each element in its subtree.
function Cursor:list(tree, field, limit, element_size, what, element)
    if not self:need(1, what .. " count") then return end
    local count = self.tvb(self.offset, 1):uint()
    local present = math.min(count * element_size, self.len - self.offset - 1)
    local item = tree:add(field, self.tvb(self.offset, 1 + present), count)
    self:take(1)
    if count > limit then
        self:fail("invalid", string.format("%d %s, at most %d allowed", count, what, limit))
    end
    for i = 1, count do
        if not self:need(element_size, string.format("%s %d", what, i)) then return end
        element(item, i)
    end
end

local function flag_bits(tree, range, fields)
    for _, field in ipairs(fields) do tree:add(field, range) end
end

local MOVE_BITS = { f.move_walking, f.move_sprinting, f.move_climbing, f.move_ragdoll,
                    f.move_shooting, f.move_reloading, f.move_aiming, f.move_jumping }
local VEH_BITS = { f.veh_engine, f.veh_door0, f.veh_door1, f.veh_door2, f.veh_door3, f.veh_hood,
                   f.veh_trunk }

-- Each kind's body in wire order; each returns a short summary for the Info column.
local BODIES = {
    [1] = function(c, t)
        local name = c:string(t, f.name, MAX_NAME_BYTES, "name")
        return name and string.format('name="%s"', name)
    end,
    [2] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:uint(t, f.hour, 1, "hour")
        c:uint(t, f.minute, 1, "minute")
        c:uint(t, f.weather_hash, 4, "weather_hash")
        return id and ("player=" .. id:le_uint())
    end,
    [3] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:uint(t, f.opaque32, 4, "opaque32")
        c:vec3(t, f.pos, f.pos_x, f.pos_y, f.pos_z, "pos", POS_LIMIT)
        c:vec3(t, f.aim, f.aim_x, f.aim_y, f.aim_z, "aim_target", nil)
        c:vec3(t, f.vel, f.vel_x, f.vel_y, f.vel_z, "vel", VEL_LIMIT)
        c:float(t, f.heading, "heading", nil)
        c:uint(t, f.ped_hash, 8, "ped_hash")
        c:uint(t, f.veh_hash, 8, "veh_hash")
        c:uint(t, f.weapon_hash, 4, "weapon_hash")
        c:uint(t, f.seat, 1, "seat")
        if c:need(1, "move_state") then
            local range = c:take(1)
            flag_bits(t:add(f.move_state, range), range, MOVE_BITS)
        end
        c:uint(t, f.hp, 2, "hp")
        if c:need(1, "veh_flags") then
            local range = c:take(1)
            flag_bits(t:add(f.veh_flags, range), range, VEH_BITS)
        end
        c:uint(t, f.level, 1, "level")
        c:uint(t, f.opaque_a, 1, "opaque_a")
        c:uint(t, f.opaque_b, 1, "opaque_b")
        return id and ("player=" .. id:le_uint())
    end,
    [4] = function(c, t)
        local hour = c:uint(t, f.hour, 1, "hour")
        local minute = c:uint(t, f.minute, 1, "minute")
        c:uint(t, f.weather_hash, 4, "weather_hash")
        c:uint(t, f.level, 1, "level")
        return hour and minute and string.format("%02d:%02d", hour:uint(), minute:uint())
    end,
    [5] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:string(t, f.name, MAX_NAME_BYTES, "name")
        local text = c:string(t, f.text, MAX_TEXT_BYTES, "text")
        return id and text and string.format('player=%d text="%s"', id:le_uint(), text)
    end,
    [6] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        return id and ("player=" .. id:le_uint())
    end,
    [7] = function(c, t)
        local token = c:uint(t, f.token, 4, "token")
        return token and string.format("token=0x%08x", token:le_uint())
    end,
    [9] = function(c, t)
        local id = c:uint(t, f.target_id, 2, "target_id")
        local action = c:string(t, f.action, MAX_TEXT_BYTES, "action")
        return id and action and string.format('target=%d action="%s"', id:le_uint(), action)
    end,
    [10] = function(c, t)
        local id = c:uint(t, f.target_id, 2, "target_id")
        c:uint(t, f.damage, 4, "damage")
        c:uint(t, f.weapon_hash, 4, "weapon_hash")
        c:uint(t, f.bone, 4, "bone")
        return id and ("target=" .. id:le_uint())
    end,
    [11] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:string(t, f.name, MAX_NAME_BYTES, "name")
        return id and ("player=" .. id:le_uint())
    end,
    [12] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:uint(t, f.aux_a, 1, "aux_a")
        c:uint(t, f.aux_b, 1, "aux_b")
        c:uint(t, f.aux_c, 4, "aux_c")
        c:uint(t, f.aux_d, 1, "aux_d")
        c:uint(t, f.aux_e, 1, "aux_e")
        c:uint(t, f.aux_f, 2, "aux_f")
        c:uint(t, f.aux_g, 2, "aux_g")
        c:uint(t, f.aux_h, 1, "aux_h")
        return id and ("player=" .. id:le_uint())
    end,
    [13] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:list(t, f.records, MAX_OBJECTS, 41, "records", function(list, i)
            local record = list:add(f.record, c.tvb(c.offset, 41))
            record:append_text(" " .. i)
            c:uint(record, f.key, 4, "key")
            c:uint(record, f.hash, 8, "hash")
            c:vec3(record, f.pos, f.pos_x, f.pos_y, f.pos_z, "pos", POS_LIMIT)
            c:vec3(record, f.vel, f.vel_x, f.vel_y, f.vel_z, "vel", VEL_LIMIT)
            c:float(record, f.heading, "heading", nil)
            c:uint(record, f.flag, 1, "flag")
        end)
        return id and ("player=" .. id:le_uint())
    end,
    [14] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:list(t, f.values, MAX_VALUES, 4, "values", function(list)
            c:uint(list, f.value, 4, "value")
        end)
        return id and ("player=" .. id:le_uint())
    end,
    [15] = function(c, t)
        local id = c:uint(t, f.player_id, 2, "player_id")
        c:list(t, f.pairs, MAX_PAIRS, 8, "pairs", function(list, i)
            local pair = list:add(f.pair, c.tvb(c.offset, 8))
            pair:append_text(" " .. i)
            c:uint(pair, f.first, 4, "first")
            c:uint(pair, f.second, 4, "second")
        end)
        return id and ("player=" .. id:le_uint())
    end,
}
BODIES[8] = BODIES[7]

-- The fixed part of each kind: the decoder refuses a shorter datagram before reading a field.
local MIN_SIZES = { 7, 14, 80, 13, 10, 8, 10, 10, 9, 20, 9, 21, 9, 9, 9 }

local function dissect(tvb, pinfo, tree)
    local len = tvb:reported_length_remaining(0)
    pinfo.cols.protocol = "DARTEM"
    local root = tree:add(dartem, tvb())
    local c = new_cursor(tvb, pinfo, root, 0)
    local info

    if len < 4 or tvb(0, 4):raw() ~= "DX30" then
        if len >= 4 then root:add(f.magic, tvb(0, 4)) end
        c:fail(len < 4 and "truncated" or "invalid", "no DX30 magic")
        info = "Not a Dartem datagram"
    else
        root:add(f.magic, c:take(4))
        local version = c:uint(root, f.version, 1, "version")
        if version and version:uint() ~= PROTOCOL_VERSION then
            -- Another version may lay its fields out differently: show nothing of the body.
            c:fail("version", string.format("protocol version %d, this dissector knows %d",
                                            version:uint(), PROTOCOL_VERSION))
            info = string.format("Protocol version %d", version:uint())
        elseif version then
            local kind_range = c:uint(root, f.kind, 1, "type")
            local kind = kind_range and kind_range:uint()
            if kind and BODIES[kind] then
                info = KIND_NAMES[kind]
                root:append_text(", " .. info)
                if len < MIN_SIZES[kind] then
                    c:fail("truncated", string.format("%s needs at least %d bytes, got %d", info,
                                                      MIN_SIZES[kind], len))
                end
                local summary = BODIES[kind](c, root)
                if summary then info = info .. " " .. summary end
                if not c.stopped and c.offset < len then
                    root:add(f.trailing, tvb(c.offset, len - c.offset))
                end
            elseif kind then
                c:fail("invalid", string.format("type code %d is not a message", kind))
                info = string.format("Unknown type %d", kind)
            end
        end
    end
    info = info or "Header"

    if c.fault then
        root:add_proto_expert_info(expert[c.fault.kind], c.fault.message)
        local mark = { truncated = "[truncated]", invalid = "[malformed]", version = "[version]" }
        info = info .. " " .. mark[c.fault.kind]
    end
    pinfo.cols.info = info
    return len
end

function dartem.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- On other ports a datagram is ours only when it starts with the magic.
local function heuristic(tvb, pinfo, tree)
    if tvb:reported_length_remaining(0) < 4 or tvb(0, 4):raw() ~= "DX30" then return false end
    dissect(tvb, pinfo, tree)
    return true
end
dartem:register_heuristic("udp", heuristic)

local udp_table = DissectorTable.get("udp.port")
local registered_port = DEFAULT_PORT
udp_table:add(registered_port, dartem)

function dartem.prefs_changed()
    if dartem.prefs.udp_port ~= registered_port then
        if registered_port ~= 0 then udp_table:remove(registered_port, dartem) end
        registered_port = dartem.prefs.udp_port
        if registered_port ~= 0 then udp_table:add(registered_port, dartem) end
    end
end
