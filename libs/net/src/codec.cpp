#include "dartem/net/codec.hpp"
