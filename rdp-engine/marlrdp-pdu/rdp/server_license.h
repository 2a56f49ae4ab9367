// The licensing messages, their certificates, cryptography and errors.
#pragma once

#include "marlrdp-pdu/rdp/server_license/crypto.h"
#include "marlrdp-pdu/rdp/server_license/license_error.h"
#include "marlrdp-pdu/rdp/server_license/licensing_pdus.h"
