// The record of a module.
#pragma once
