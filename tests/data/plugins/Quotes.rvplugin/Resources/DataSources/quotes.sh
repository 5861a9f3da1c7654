#!/bin/sh
echo symbol,price
