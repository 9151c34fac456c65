
[data_assimilation]
1 module switch
60 time step in minutes
2 number of data-assimilation rules
grid {
  grid-ID = snow_storage_total; listfilename = snow_da.lst;
  options { split-into-liquid-and-solid = true; default-liquid-percentage = 10; }
}
reservoir {
  lake-ID = 1; AverageWaterTable = 0; listfilename = lake_da.txt;
}
