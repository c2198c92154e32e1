import vexlor

with vexlor.connect("pump.vexlorparam", "plc-s7-1", design="Pump", version="1.0") as plc:
    pump = plc["pump1"]
    pump.recv("Status", strict=True)
    print("running:", pump["running"], "temperature:", pump["temperature"])
    pump["speed"] = 1450
    pump["mode"] = "auto"
    pump.send("Setting", strict=True)
    pump.recv("Setting", strict=True)
    print("speed:", pump["speed"], "mode:", pump["mode"])
