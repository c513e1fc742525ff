#include "model/Bank.h"

CBank::CBank() = default;

CBank::~CBank() = default;
